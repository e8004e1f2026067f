// Runs the plivox program (and the shell commands and children around it) for a test, with
// environment variables, and collects its exit code, standard output and standard error.
// Test thread only.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// `text` as one word for sh, in single quotes.
std::string shellQuoted(const std::string& text);

struct HostRun {
  int exitCode = -1;
  std::string errorText;
  std::string outputText;
};

// What a run that the test waited for gives: the exit code of wait's `status` (-1 when a
// signal ended it) and the standard error it wrote to `errorPath`, which is then removed.
HostRun endedRun(int status, const std::string& errorPath);
int exitCodeOf(int status);

// `arguments` are passed as they are (each quoted for the shell); `environment` holds
// "NAME=value" entries set for the run only. Standard input is `pipedInput` through a pipe
// (cat FILE | plivox ...), else /dev/null.
HostRun runPlivox(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment = {},
                  const std::string& pipedInput = "");

// Copies a plug-in library into `folder`, so that the files it keeps beside itself
// (bandride's plugin.ini) belong to one test alone; returns the copy's path.
std::string privateCopy(const std::string& library, const std::string& folder);

std::vector<std::string> readLines(const std::string& path);

// `command` through sh, its standard error thrown away; true when it exits 0.
bool shell(const std::string& command);

// What runs the rest of a command line as the user nobody, whom the file system refuses what
// it gives root.
extern const char* const asNobody;

// A run still there after this long never stops by itself (a guard, not a measure).
const int hungLimitMs = 20000;
// Waits for `child` at most hungLimitMs, then kills it; false when it had to be killed.
bool reaped(pid_t child, int* status);

// Forks a child that goes to `where` (unless empty), reads and writes /dev/null with its
// standard error into `errorPath` (or /dev/null), then runs `exec`, which replaces it (exits
// 127 if it returns); returns the child's pid.
pid_t startChild(const std::string& where, const std::string& errorPath, const std::function<void()>& exec);

// Replaces a forked child with plivox and `arguments`, after the child's own redirections;
// exits 127 if plivox cannot be run.
[[noreturn]] void execPlivox(const std::vector<std::string>& arguments);

// The temporary files and private folders of plivox found below `where`: what a run leaves
// when it should not.
std::vector<std::string> leftovers(const std::string& where);
