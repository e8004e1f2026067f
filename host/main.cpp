// plivox: a small player for Plivox plug-ins. Parses the command line and runs one command;
// every failure is one line on standard error and a non-zero exit. Runs on one thread.
#include <stdio.h>
#include <string.h>

#include "commands.h"
#include "options.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs(usageText, stderr);
    return exitBadUsage;
  }
  if (strcmp(argv[1], "help") == 0 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
    fputs(usageText, stdout);
    return 0;
  }
  HostOptions options;
  std::string error;
  if (!parseOptions(argc, argv, &options, &error)) {
    fprintf(stderr, "plivox: %s (run plivox without arguments for usage)\n", error.c_str());
    return exitBadUsage;
  }
  int result = 0;
  switch (options.command) {
    case HostOptions::play: result = runPlay(options, &error); break;
    case HostOptions::render: result = runRender(options, &error); break;
    case HostOptions::stats: result = runStats(options, &error); break;
    case HostOptions::config: result = runConfig(options, &error); break;
    case HostOptions::about: result = runAbout(options, &error); break;
  }
  if (result != 0) fprintf(stderr, "plivox: %s\n", error.c_str());
  fflush(stdout);
  return result;
}
