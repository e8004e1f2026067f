// plivox: a small player for Plivox plug-ins. Parses the command line and runs one command;
// every failure is one line on standard error and a non-zero exit. On Windows the entry point
// is the wide-character one, so that any file name arrives whole; the arguments are handed on
// as UTF-8 (file_names.h turns them back into wide names for the file calls).
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "audio_reader.h"
#include "commands.h"
#include "file_identity.h"
#include "file_names.h"
#include "options.h"
#include "standard_output.h"
#include "stop_request.h"

namespace {

// A text printed alone on standard output: 0, or 1 with the line of a failed write.
int printOnly(const std::string& text) {
  std::string error;
  fputs(text.c_str(), stdout);
  if (flushStandardOutput(&error)) return 0;
  fprintf(stderr, "plivox: %s\n", error.c_str());
  return exitFailure;
}

int hostMain(int argc, char** argv) {
  HostOptions options;
  std::string error, help;
  ignoreWriteSignals();
  if (argc < 2) {
    fputs(usageText().c_str(), stderr);
    return exitBadUsage;
  }
  switch (parseOptions(argc, argv, &options, &error, &help)) {
    case ParseResult::help: return printOnly(help);
    case ParseResult::version:
      return printOnly(std::string(versionText) + " (" + audioLibraryVersion() + ")\n");
    case ParseResult::bad:
      fprintf(stderr, "plivox: %s\n", error.c_str());
      return exitBadUsage;
    case ParseResult::run: break;
  }
  const bool batch = options.command == HostOptions::render && !options.outputFolder.empty();
  // From the start: a stop that comes while files and plug-ins load takes the clean way out.
  installStopHandler(batch ? batchStopGraceMs : stopGraceMs);
  // No command writes onto a file it reads, by any name (render -o DIR checks its own names).
  if (!batch && !checkDistinctFiles(runFiles(options), &error)) {
    fprintf(stderr, "plivox: %s\n", error.c_str());
    return exitFailure;
  }
  int result = 0;
  switch (options.command) {
    case HostOptions::play: result = runPlay(options, &error); break;
    case HostOptions::render:
      result = options.outputFolder.empty() ? runRender(options, &error)
                                            : runBatchRender(options, argv[0], &error);
      break;
    case HostOptions::stats: result = runStats(options, &error); break;
    case HostOptions::config: result = runConfig(options, &error); break;
    case HostOptions::about: result = runAbout(options, &error); break;
  }
  // A stop that made a call fail ("interrupted system call") is reported as the stop.
  if (result != 0 && stopRequested() && result != stopExitCode()) {
    error = stopReason();
    result = stopExitCode();
  }
  if (!claimExit()) {
    for (;;) Sleep(INFINITE);  // the stop watchdog is ending the process with its own line
  }
  if (result == 0 && !flushStandardOutput(&error)) result = exitFailure;
  if (result != 0 && !error.empty()) fprintf(stderr, "plivox: %s\n", error.c_str());
  return result;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** wideArgv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(utf8FromWide(wideArgv[i]));
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  return hostMain(argc, argv.data());
}
#else
int main(int argc, char** argv) { return hostMain(argc, argv); }
#endif
