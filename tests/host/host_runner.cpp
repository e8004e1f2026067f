// Runs plivox through the shell with its standard output and error sent to files. Test thread only.
#include "host_runner.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Builds shell command lines and child processes for the tests and turns wait statuses and
// redirected files into results. runPlivox quotes each word, runs the line with system() and hands
// the status to endedRun; startChild, execPlivox and reaped instead serve a caller that needs the
// child's pid while it runs. Captured output passes through textOf, which deletes the file once
// read, so it can be collected only once.
std::string textOf(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  remove(path.c_str());
  return text.str();
}

}  // namespace

std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped quote
  // and opens it again: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

HostRun runPlivox(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, const std::string& pipedInput) {
  // The pid keeps test processes that run side by side apart; runs within one process share these
  // names and must not overlap.
  std::string stem = std::filesystem::temp_directory_path().string() + "/plivox-run-" +
                     std::to_string(getpid());
  std::string errorPath = stem + ".stderr", outputPath = stem + ".stdout";
  // A pipeline's status is that of its last command, so the exit code comes from plivox and not
  // from cat.
  std::string command = pipedInput.empty() ? "env" : "cat " + shellQuoted(pipedInput) + " | env";
  for (const std::string& entry : environment) command += " " + shellQuoted(entry);
  command += " " + shellQuoted(PLIVOX_EXE);
  for (const std::string& argument : arguments) command += " " + shellQuoted(argument);
  // A redirection would override the pipe, so /dev/null is used only without piped input.
  command += std::string(pipedInput.empty() ? " </dev/null" : "") + " >" + shellQuoted(outputPath) + " 2>" + shellQuoted(errorPath);
  HostRun run = endedRun(system(command.c_str()), errorPath);
  run.outputText = textOf(outputPath);
  return run;
}

int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

HostRun endedRun(int status, const std::string& errorPath) {
  HostRun run;
  run.exitCode = exitCodeOf(status);
  run.errorText = textOf(errorPath);
  return run;
}

bool shell(const std::string& command) { return system((command + " 2>/dev/null").c_str()) == 0; }

const char* const asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";

bool reaped(pid_t child, int* status) {
  // At most 2000 polls of 10 ms each; WNOHANG returns 0 while the child still runs.
  for (int waited = 0; waited < hungLimitMs; waited += 10) {
    if (waitpid(child, status, WNOHANG) == child) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGKILL);
  // The killed child must still be waited for, or it would stay a zombie.
  waitpid(child, status, 0);
  return false;
}

std::string privateCopy(const std::string& library, const std::string& folder) {
  std::filesystem::path target = std::filesystem::path(folder) / std::filesystem::path(library).filename();
  std::filesystem::copy_file(library, target, std::filesystem::copy_options::overwrite_existing);
  return target.string();
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> leftovers(const std::string& where) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(where)) {
    std::string name = entry.path().filename().string();
    if (name.find(".plivox-") != std::string::npos || name.rfind("plivox-leveller-", 0) == 0)
      found.push_back(entry.path().string());
  }
  return found;
}

pid_t startChild(const std::string& where, const std::string& errorPath, const std::function<void()>& exec) {
  pid_t child = fork();
  if (child != 0) return child;
  // The folder is changed first, so a relative errorPath is opened inside it. The child leaves by
  // _exit, which neither flushes stdio buffers copied from the parent nor runs its exit handlers.
  if (!where.empty() && chdir(where.c_str()) != 0) _exit(127);
  int none = open("/dev/null", O_RDWR);
  int err = errorPath.empty() ? none : open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(none, 0);
  dup2(none, 1);
  dup2(err, 2);
  exec();
  _exit(127);
}

void execPlivox(const std::vector<std::string>& arguments) {
  std::vector<char*> argv = {const_cast<char*>(PLIVOX_EXE)};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  // execv finds the end of the list by this null pointer.
  argv.push_back(nullptr);
  execv(PLIVOX_EXE, argv.data());
  _exit(127);
}
