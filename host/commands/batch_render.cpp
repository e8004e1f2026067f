// `plivox render IN... -o DIR [-j N]`: each input is rendered into DIR under its own file name
// by a child plivox of its own (`plivox render IN DIR/NAME` with the same options and -q), at
// most N at a time, so that every file starts from the same state and a library of files is
// levelled on every core. The parent only starts, waits for and counts children; a stop
// (Ctrl-C, SIGTERM, SIGHUP) is passed on to the running children (as SIGTERM; on Windows they
// share the console's events), which clean up themselves.
// Runs on the host's one thread.
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <system_error>
#include <vector>

#include "audio_writer.h"
#include "commands.h"
#include "file_identity.h"
#include "file_names.h"
#include "progress.h"
#include "stop_request.h"

#ifdef _WIN32
typedef HANDLE Child;
#else
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
typedef pid_t Child;
extern char** environ;
#endif

namespace {

const unsigned pollMs = 20;  // how soon a stop is passed on to running children

#ifdef _WIN32
// One argument quoted as CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& argument) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

bool startChild(const std::vector<std::string>& arguments, Child* child, std::string* error) {
  wchar_t self[32768];
  DWORD length = GetModuleFileNameW(nullptr, self, 32768);
  if (length == 0 || length >= 32768) {
    *error = "cannot find plivox.exe itself";
    return false;
  }
  std::wstring line = quoted(self);
  for (size_t i = 1; i < arguments.size(); ++i) line += L" " + quoted(wideFromUtf8(arguments[i]));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(self, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    *error = "cannot start plivox.exe (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  CloseHandle(process.hThread);
  *child = process.hProcess;
  return true;
}

// -1 while it runs, else its exit code (and the handle is closed).
int childResult(Child child) {
  DWORD code = 0;
  if (WaitForSingleObject(child, 0) != WAIT_OBJECT_0) return -1;
  GetExitCodeProcess(child, &code);
  CloseHandle(child);
  return (int)code;
}

// The children share the console, so Ctrl-C, Ctrl-Break and its closing reach them as they
// reach this process; each then stops cleanly by itself.
void stopChild(Child) {}

// Until one of the children ends, or `ms` at most.
void awaitChildren(const std::vector<Child>& children, unsigned ms) {
  if (children.empty() || children.size() > MAXIMUM_WAIT_OBJECTS) Sleep(ms);
  else WaitForMultipleObjects((DWORD)children.size(), children.data(), FALSE, ms);
}
#else
bool startChild(const std::vector<std::string>& arguments, Child* child, std::string* error) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int failed = posix_spawn(child, "/proc/self/exe", nullptr, nullptr, argv.data(), environ);
  if (failed == ENOENT) {
    // No /proc (a minimal container): the program's own file, as the stand-in's
    // GetModuleFileNameA resolved it at the start.
    char self[MAX_PATH] = {0};
    DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    if (length > 0 && length < sizeof self)
      failed = posix_spawn(child, self, nullptr, nullptr, argv.data(), environ);
  }
  if (failed != 0) {
    *error = std::string("cannot start plivox: ") + strerror(failed);
    return false;
  }
  return true;
}

int childResult(Child child) {
  int status = 0;
  if (waitpid(child, &status, WNOHANG) != child) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

void stopChild(Child child) { kill(child, SIGTERM); }

// Until one of the children ends, or `ms` at most (a plain wait where pidfds are missing).
void awaitChildren(const std::vector<Child>& children, unsigned ms) {
  std::vector<pollfd> ends;
  for (Child child : children) {
    int fd = (int)syscall(SYS_pidfd_open, child, 0);
    if (fd < 0) break;
    ends.push_back({fd, POLLIN, 0});
  }
  if (!ends.empty() && ends.size() == children.size()) poll(ends.data(), ends.size(), (int)ms);
  else Sleep(ms);
  for (const pollfd& end : ends) close(end.fd);
}
#endif

// The output's name in DIR: the input's stem with --format's extension, or the input's own
// where this build writes that format, else .wav.
std::filesystem::path outputName(const std::filesystem::path& folder, const std::string& input,
                                 const std::string& format) {
  std::filesystem::path name = filePath(input).filename();
  std::string extension = utf8Name(name.extension());
  if (!extension.empty()) extension.erase(0, 1);
  for (char& c : extension) c = (char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (!format.empty()) name.replace_extension(filePath("." + format));
  else if (!writesExtension(extension)) name.replace_extension(".wav");
  return folder / name;
}

// --format as an extension ("FLAC", ".flac": "flac"); false (a usage error) where this build
// does not write it.
bool settleFormat(const HostOptions& options, std::string* format, std::string* error) {
  *format = options.outputFormat;
  if (!format->empty() && (*format)[0] == '.') format->erase(0, 1);
  for (char& c : *format) c = (char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (format->empty() || writesExtension(*format)) return true;
  std::string known;
  for (const std::string& extension : writtenExtensions()) known += (known.empty() ? "" : "|") + extension;
  *error = "--format " + options.outputFormat + ": plivox does not write that format (one of " +
           known + ")";
  return false;
}

// Every output name first, and DIR made: two inputs of one name, or an input in DIR itself,
// would be overwritten.
bool planOutputs(const HostOptions& options, const std::string& format,
                 std::vector<std::string>* outputs, std::string* error) {
  std::error_code code;
  std::filesystem::path folder = filePath(options.outputFolder);
  std::vector<RunFile> files;
  for (const std::string& input : options.inputPaths) files.push_back({input, "the input", false});
  for (size_t i = 0; i < options.inputPaths.size(); ++i) {
    std::string out = utf8Name(outputName(folder, options.inputPaths[i], format));
    // By name too, as the file system compares names (a.wav and A.WAV are one file on
    // Windows): in a folder still to be made no file has an identity yet.
    for (size_t j = 0; j < outputs->size(); ++j) {
      if (sameFileName((*outputs)[j], out)) {
        *error = "inputs " + options.inputPaths[j] + " and " + options.inputPaths[i] +
                 " would both be written to " + out + "; rename one or render them apart";
        return false;
      }
    }
    outputs->push_back(out);
    files.push_back({out, "the output", true});
  }
  // As mkdir -p: the folder and any missing folders above it.
  std::filesystem::file_status status = std::filesystem::status(folder, code);
  if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
    *error = "-o " + options.outputFolder + ": not a folder";
    return false;
  }
  if (!checkDistinctFiles(files, error)) return false;
  if (std::filesystem::exists(status)) return true;
  std::filesystem::create_directories(folder, code);
  if (!code) return true;
  *error = "-o " + options.outputFolder + ": cannot create the folder: " + code.message();
  return false;
}

// What the children did.
struct BatchCount {
  size_t finished = 0, failed = 0, written = 0;
};

struct Running {
  Child child;
  size_t index;
};

// Starts children for the inputs from *next on while fewer than -j run (a child that cannot
// be started counts as failed, and says why).
void startChildren(const HostOptions& options, const char* self,
                   const std::vector<std::string>& outputs, size_t* next,
                   std::vector<Running>* running, BatchCount* count, std::string* error) {
  while (!stopRequested() && *next < outputs.size() && running->size() < (size_t)options.jobs) {
    // The names after "--", so that one that starts with "-" is not read as an option.
    std::vector<std::string> arguments = {self, "render", "-q"};
    arguments.insert(arguments.end(), options.passedOn.begin(), options.passedOn.end());
    arguments.insert(arguments.end(), {"--", options.inputPaths[*next], outputs[*next]});
    Child child;
    if (!startChild(arguments, &child, error)) {
      fprintf(stderr, "plivox: %s: %s\n", options.inputPaths[*next].c_str(), error->c_str());
      ++count->failed;
      ++count->finished;
    } else {
      running->push_back({child, *next});
    }
    ++*next;
  }
}

// Counts the children that have ended, and forgets them; how many ended.
size_t reapChildren(std::vector<Running>* running, BatchCount* count) {
  const size_t before = count->finished;
  for (size_t i = 0; i < running->size();) {
    int result = childResult((*running)[i].child);
    if (result < 0) {
      ++i;
      continue;
    }
    if (result != 0) ++count->failed;
    else ++count->written;
    ++count->finished;
    running->erase(running->begin() + (long)i);
  }
  return count->finished - before;
}

// At most -j children at a time until every input has had one, or a stop (passed on to the
// running children, then waited for).
BatchCount runChildren(const HostOptions& options, const char* self,
                       const std::vector<std::string>& outputs, std::string* error) {
  Progress progress;
  startProgress(&progress, options.quiet);
  std::vector<Running> running;
  BatchCount count;
  size_t next = 0;
  bool stopsPassedOn = false;
  while ((next < outputs.size() && !stopRequested()) || !running.empty()) {
    if (stopRequested() && !stopsPassedOn) {
      for (Running& r : running) stopChild(r.child);
      stopsPassedOn = true;
    }
    startChildren(options, self, outputs, &next, &running, &count, error);
    const size_t ended = reapChildren(&running, &count);
    showProgress(&progress, ("rendered " + std::to_string(count.finished) + " of " +
                             std::to_string(outputs.size()) + " files").c_str(), false);
    // A child that ended makes room for the next at once; else until one ends.
    if (ended == 0 && !running.empty()) {
      std::vector<Child> children;
      for (const Running& r : running) children.push_back(r.child);
      awaitChildren(children, pollMs);
    }
  }
  endProgress(&progress);
  return count;
}

}  // namespace

int runBatchRender(const HostOptions& options, const char* self, std::string* error) {
  std::string format;
  if (!settleFormat(options, &format, error)) return exitBadUsage;
  std::vector<std::string> outputs;
  if (!planOutputs(options, format, &outputs, error)) return exitFailure;
  const BatchCount count = runChildren(options, self, outputs, error);
  if (stopRequested()) {
    *error = std::string(stopReason()) + ": " + std::to_string(count.written) + " of " +
             std::to_string(outputs.size()) + " files written whole, the rest not written";
    return stopExitCode();
  }
  if (count.failed > 0) {
    *error = std::to_string(count.failed) + " of " + std::to_string(outputs.size()) +
             " files failed (each said why above)";
    return exitFailure;
  }
  return 0;
}
