// What plivox does to its files when something happens to the run while it writes them: a
// disk call that fails or never returns, a stop at the worst moment, a second run that looks
// for a killed run's leftovers while this one lives (from another PID namespace, or as a user
// who may not signal it). The calls are watched and broken by an LD_PRELOAD shim
// (file_calls_shim.c); "without /proc" runs plivox in a mount namespace with an empty /proc,
// where its temporary files are named from the start, and is left out, with a line saying
// why, where such a namespace cannot be made. A run that does not end at all is killed after
// a long limit and fails its case (the limit is a guard, not a measure).
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "dsp_fixture.h"
#include "host_test.h"

namespace fs = std::filesystem;

namespace {

// The sanitizers' options with `more`: under AddressSanitizer the shim comes before its runtime,
// which is harmless here, and LeakSanitizer cannot work without /proc.
std::string sanitizerOptions(const std::string& more) {
  const char* asan = getenv("ASAN_OPTIONS");
  return "ASAN_OPTIONS=" + shellQuoted(std::string(asan ? asan : "") + more);
}

// What runs the rest of a command line in a mount namespace with an empty /proc.
const std::string withoutProc =
    "env " + sanitizerOptions(":detect_leaks=0") +
    " unshare -rm sh -c 'mount -t tmpfs none /proc && exec \"$0\" \"$@\"'";

// Whether `prefix` (a command that runs the rest of the line) can run here at all.
bool prefixWorks(const std::string& prefix) {
  return system((prefix + " true >/dev/null 2>&1").c_str()) == 0;
}

// Whether plivox can run without /proc here: a mount namespace can be made, and the build's
// sanitizer runtime does not need /proc itself (both read the program's maps there).
bool withoutProcWorks(void) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  printf("runs without /proc left out: the sanitizer's runtime needs /proc\n");
  return false;
#else
  if (prefixWorks(withoutProc)) return true;
  printf("runs without /proc left out: no mount namespace here (%s fails)\n", withoutProc.c_str());
  return false;
#endif
}

std::string shimEnvironment(const std::string& log, bool noProc) {
  return "LD_PRELOAD=" + shellQuoted(FILE_CALLS_SHIM) + " PLIVOX_SHIM_LOG=" + shellQuoted(log) + " " +
         sanitizerOptions(std::string(":verify_asan_link_order=0") + (noProc ? ":detect_leaks=0" : ""));
}

// Starts `command` through the shell in `where`, standard error to `errorPath`; the shell
// execs, so the pid is the last program's.
pid_t start(const std::string& command, const std::string& where, const std::string& errorPath) {
  return startChild(where, errorPath,
                    [&] { execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), (char*)nullptr); });
}

// Its exit code; -1 if it had to be killed (or was killed by a signal).
int finish(pid_t child) {
  int status = 0;
  return reaped(child, &status) ? exitCodeOf(status) : -1;
}

bool waitUntil(const std::function<bool()>& done) {
  for (int waited = 0; waited < hungLimitMs; waited += 10) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Writes all of `bytes` into the FIFO that a run reads; false once it has taken nothing for
// the hung limit (the run died or stopped reading), rather than waiting for it for ever.
bool feedAll(int fifo, const uint8_t* bytes, size_t size) {
  const int flags = fcntl(fifo, F_GETFL);
  if (flags < 0 || fcntl(fifo, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  size_t done = 0;
  for (int idle = 0; done < size && idle < hungLimitMs;) {
    ssize_t wrote = write(fifo, bytes + done, size - done);
    if (wrote > 0) {
      done += (size_t)wrote;
      idle = 0;
    } else if (wrote < 0 && errno != EAGAIN && errno != EINTR) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      idle += 10;
    }
  }
  return done == size;
}

enum class Expect { absent, whole, oldState, newState };

void expectFile(const std::string& path, Expect expect, size_t audioBytes) {
  SCOPED_TRACE(path);
  switch (expect) {
    case Expect::absent: EXPECT_FALSE(fs::exists(path)); break;
    case Expect::whole: EXPECT_EQ(wavDataOf(path).size(), audioBytes); break;
    case Expect::oldState: EXPECT_EQ(readText(path), oldLevellerState); break;
    case Expect::newState: {
      std::map<std::string, std::string> gains = iniSection(path, levellerSection);
      for (const char* key : {"GainA1", "GainA2", "GainA3"}) EXPECT_EQ(gains.count(key), 1u) << key;
      EXPECT_NE(readText(path), oldLevellerState);
      break;
    }
  }
}

class HostileRuns : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    inputBytes = musicWav(0.5, 0.25);
    writeFile(folder + "/probe.wav", inputBytes);
    audioBytes = wavDataOf(folder + "/probe.wav").size();
  }
  std::vector<uint8_t> inputBytes;
  size_t audioBytes = 0;
};

}  // namespace

TEST_F(HostileRuns, FlushedBeforeTheRenameAndHonestAfterAFaultOrAStop) {
  struct Case {
    const char* name;
    std::string shim;      // the shim's request ("PLIVOX_SHIM_HANG=fsync"), or ""
    bool noProc;           // run without /proc: the temporary files are named from the start
    bool stopWhenHanging;  // Ctrl-C once the shim hangs; the watchdog must end the run
    int exitCode;
    std::string line;      // all of standard error
    Expect out, state;
    std::vector<std::string> synced;  // each renamed onto after a flush
    bool stopAfterCommit = false;     // the stop comes while nothing hangs
  } const cases[] = {
      {"both files are flushed before their renames", "", false, false, 0, "", Expect::whole,
       Expect::newState, {"out.wav", "st.ini"}},
      {"both named temporary files are flushed before their renames", "", true, false, 0, "",
       Expect::whole, Expect::newState, {"out.wav", "st.ini"}},
      {"a failed commit after a whole render keeps the old state",
       "PLIVOX_SHIM_FAIL_RENAME=out.wav", false, false, 1,
       "plivox: cannot write out.wav: input/output error\n", Expect::absent, Expect::oldState, {}},
      {"stuck flushing the output, once the private folder exists", "PLIVOX_SHIM_HANG=fsync",
       false, true, 130, "plivox: interrupted\n", Expect::absent, Expect::oldState, {}},
      {"stuck flushing the named temporary file of the output", "PLIVOX_SHIM_HANG=fsync", true,
       true, 130, "plivox: interrupted\n", Expect::absent, Expect::oldState, {}},
      {"stuck after the output is in place", "PLIVOX_SHIM_HANG=after:out.wav", false, true, 130,
       "plivox: interrupted; out.wav was written whole\n", Expect::whole, Expect::oldState,
       {"out.wav"}},
      {"stuck after the state is in place", "PLIVOX_SHIM_HANG=after:st.ini", false, true, 130,
       "plivox: interrupted; out.wav and state file st.ini were written whole\n", Expect::whole,
       Expect::newState, {"out.wav", "st.ini"}},
      {"a stop once the output is in place does not undo the run",
       "PLIVOX_SHIM_STOP_AFTER=out.wav", false, false, 0, "", Expect::whole, Expect::newState,
       {"out.wav", "st.ini"}, true},
  };
  const bool namespaces = withoutProcWorks();
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.noProc && !namespaces) continue;
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer runs a signal's handler only once the call that waits returns.
    if (c.stopWhenHanging) continue;
#endif
    const std::string where = caseFolder(index++), log = where + "/shim.log";
    std::string command = (c.noProc ? withoutProc + " " : std::string()) + "env TMPDIR=" +
                          shellQuoted(where + "/tmp") + " " + shimEnvironment(log, c.noProc) + " " + c.shim + " " +
                          shellQuoted(PLIVOX_EXE) + " render in.wav out.wav --state st.ini -q";
    pid_t child = start(command, where, where + "/err.txt");
    if (c.stopWhenHanging) {
      EXPECT_TRUE(waitUntil([&] { return readText(log).find("hanging") != std::string::npos; }))
          << "the shim never hung";
      kill(child, SIGINT);
    }
    const int exitCode = finish(child);
    const std::string line = readText(where + "/err.txt");
    expectFile(where + "/out.wav", c.out, audioBytes);
    std::vector<std::string> synced = c.synced;
    if (c.stopAfterCommit && exitCode == 130) {
      // The run could not end within the stop's grace time (a slow disk): its watchdog ended
      // it, and its line must say what it had written.
      const bool stateWritten = readText(where + "/st.ini") != oldLevellerState;
      EXPECT_EQ(line, std::string("plivox: interrupted; out.wav ") +
                          (stateWritten ? "and state file st.ini were" : "was") + " written whole\n");
      if (!stateWritten) synced = {"out.wav"};
    } else {
      EXPECT_EQ(exitCode, c.exitCode);
      EXPECT_EQ(line, c.line);
      expectFile(where + "/st.ini", c.state, audioBytes);
    }
    const std::string calls = readText(log);
    EXPECT_EQ(calls.find("unsynced"), std::string::npos) << calls;
    for (const std::string& name : synced)
      EXPECT_NE(calls.find("synced " + name + "\n"), std::string::npos) << calls;
    EXPECT_EQ(leftovers(where), std::vector<std::string>{});
  }
}

// A way out after the plug-ins' init and before the first block (--target's spool cannot be
// made): the run's owners undo it all, the leveller's private folder too.
TEST_F(HostileRuns, ARenderThatFailsBeforeItsFirstBlockLeavesNothingAndKeepsTheOldState) {
  const std::string where = caseFolder(0), log = where + "/shim.log";
  const std::string command = "env TMPDIR=" + shellQuoted(where + "/tmp") + " " +
                              shimEnvironment(log, false) + " PLIVOX_SHIM_FAIL_MKSTEMP=plivox-levelled- " +
                              shellQuoted(PLIVOX_EXE) + " render in.wav out.wav --state st.ini --target -16 -q";
  EXPECT_EQ(finish(start(command, where, where + "/err.txt")), 1);
  EXPECT_EQ(readText(where + "/err.txt"),
            "plivox: the levelled first pass cannot be kept in the temporary folder: No space left on device\n");
  expectFile(where + "/out.wav", Expect::absent, audioBytes);
  expectFile(where + "/st.ini", Expect::oldState, audioBytes);
  EXPECT_EQ(leftovers(where), std::vector<std::string>{});
}

TEST_F(HostileRuns, ALiveRunsFilesAreNeverTakenForLeftovers) {
  // The live run renders from a FIFO that the test feeds in two parts: between them it holds
  // its private folder (in the shared TMPDIR) and, without /proc, its named temporary file
  // beside out.wav, while a second run writes out.wav with the same TMPDIR.
  struct Case {
    const char* name;
    std::string second;  // what runs the second plivox
    bool asRoot;         // needs root to become another user
  } const cases[] = {
      {"a run in another PID namespace", "unshare -pf --mount-proc", false},
      {"a run that may not signal the live run (EPERM)",
       asNobody, true},
  };
  const bool namespaces = withoutProcWorks();
  const size_t firstPart = 44 + 16384;
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.asRoot && geteuid() != 0) || !prefixWorks(c.second)) {
      printf("case '%s' left out: cannot run '%s' here\n", c.name, c.second.c_str());
      continue;
    }
    const std::string where = caseFolder(index++);
    fs::permissions(where, fs::perms::all);
    fs::permissions(where + "/tmp", fs::perms::all);
    if (c.asRoot && system(("cd " + shellQuoted(where) + " && " + c.second + " " + shellQuoted(PLIVOX_EXE) +
                              " --version >/dev/null 2>&1").c_str()) != 0) {
      printf("case '%s' left out: that user cannot run %s\n", c.name, PLIVOX_EXE);
      continue;
    }
    ASSERT_EQ(mkfifo((where + "/fifo").c_str(), 0600), 0);
    int feed = open((where + "/fifo").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    pid_t live = start((namespaces ? withoutProc + " " : std::string()) + "env TMPDIR=" +
                           shellQuoted(where + "/tmp") + " " + shellQuoted(PLIVOX_EXE) +
                           " render fifo out.wav --state st.ini -q",
                       where, where + "/live.txt");
    ASSERT_EQ(write(feed, inputBytes.data(), firstPart), (ssize_t)firstPart);
    // Its files: the private folder, and without /proc the temporary name beside out.wav.
    std::vector<std::string> held;
    EXPECT_TRUE(waitUntil([&] {
      held = leftovers(where);
      return held.size() >= (namespaces ? 2u : 1u);
    })) << "the live run never made its files";
    const std::string command = "cd " + shellQuoted(where) + " && env TMPDIR=" + shellQuoted(where + "/tmp") +
                                " " + c.second + " " + shellQuoted(PLIVOX_EXE) +
                                " render in.wav out.wav -q 2>second.txt";
    EXPECT_EQ(system(command.c_str()), 0) << readText(where + "/second.txt");
    for (const std::string& path : held) EXPECT_TRUE(fs::exists(path)) << path << " was removed";
    const size_t rest = inputBytes.size() - firstPart;
    EXPECT_TRUE(feedAll(feed, inputBytes.data() + firstPart, rest)) << "the live run stopped reading";
    close(feed);
    EXPECT_EQ(finish(live), 0) << readText(where + "/live.txt");
    expectFile(where + "/out.wav", Expect::whole, audioBytes);
    expectFile(where + "/st.ini", Expect::newState, audioBytes);
    EXPECT_EQ(leftovers(where), std::vector<std::string>{});
  }
}

TEST_F(HostileRuns, AKilledRunsFilesAreRemovedByTheNext) {
  // Killed while it holds its private folder and (without /proc) its named temporary file.
  const bool namespaces = withoutProcWorks();
  const std::string where = caseFolder(0);
  ASSERT_EQ(mkfifo((where + "/fifo").c_str(), 0600), 0);
  int feed = open((where + "/fifo").c_str(), O_RDWR | O_CLOEXEC);
  pid_t killed = start((namespaces ? withoutProc + " " : std::string()) + "env TMPDIR=" +
                           shellQuoted(where + "/tmp") + " " + shellQuoted(PLIVOX_EXE) + " render fifo out.wav -q",
                       where, where + "/killed.txt");
  ASSERT_EQ(write(feed, inputBytes.data(), 44 + 16384), 44 + 16384);
  EXPECT_TRUE(waitUntil([&] { return leftovers(where).size() >= (namespaces ? 2u : 1u); }));
  kill(killed, SIGKILL);
  finish(killed);
  close(feed);
  EXPECT_FALSE(leftovers(where).empty());
  HostRun next = runPlivox({"render", where + "/in.wav", where + "/out.wav", "-q"},
                           {"TMPDIR=" + where + "/tmp"});
  EXPECT_EQ(next.exitCode, 0) << next.errorText;
  EXPECT_EQ(leftovers(where), std::vector<std::string>{});
}

TEST_F(HostileRuns, WithoutProcEveryCommandWritesItsFiles) {
  if (!withoutProcWorks()) return;
  struct Case {
    const char* name;
    std::string arguments;
    std::vector<std::string> written;
  } const cases[] = {
      {"render with the leveller beside plivox", "render in.wav out.wav --state st.ini -q", {"out.wav"}},
      {"stats with a curve", "stats in.wav --curve curve.csv", {"curve.csv"}},
      {"a batch, which starts plivox again", "render in.wav -o batch -q", {"batch/in.wav"}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string where = caseFolder(index++);
    const std::string command = "cd " + shellQuoted(where) + " && env TMPDIR=" + shellQuoted(where + "/tmp") + " " +
                                withoutProc + " " + shellQuoted(PLIVOX_EXE) + " " + c.arguments +
                                " >/dev/null 2>err.txt";
    EXPECT_EQ(system(command.c_str()), 0) << readText(where + "/err.txt");
    for (const std::string& name : c.written) EXPECT_TRUE(fs::exists(where + "/" + name)) << name;
    EXPECT_EQ(leftovers(where), std::vector<std::string>{});
  }
}

TEST_F(HostileRuns, ATmpdirThatCannotHoldTheLevellerSaysWhy) {
  // TMPDIR on a file system of its own, in a mount namespace.
  if (!prefixWorks(withoutProc)) {
    printf("left out: no mount namespace here (%s fails)\n", withoutProc.c_str());
    return;
  }
  struct Case {
    const char* name;
    std::string options;  // of the tmpfs mount
    std::string filling;  // run inside it first
    std::string line;
  } const cases[] = {
      {"TMPDIR mounted noexec", "noexec", "",
       "plivox: cannot load the leveller from the temporary folder @/tmp: TMPDIR is mounted "
       "noexec (set TMPDIR to a folder that may hold programs)\n"},
      {"TMPDIR full", "size=64k", "head -c 65536 /dev/zero > tmp/filling; ", "no space left on device\n"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string where = caseFolder(index++);
    const std::string command = "cd " + shellQuoted(where) + " && env TMPDIR=" + shellQuoted(where + "/tmp") +
                                " unshare -rm sh -c " +
                                shellQuoted("mount -t tmpfs -o " + c.options + " tmpfs tmp && " + c.filling +
                                       "exec " + shellQuoted(PLIVOX_EXE) + " render in.wav out.wav --state st.ini -q") +
                                " 2>err.txt";
    EXPECT_EQ(exitCodeOf(system(command.c_str())), 1);
    std::string line = c.line;
    if (line.find('@') != std::string::npos) line.replace(line.find('@'), 1, where);
    const std::string text = readText(where + "/err.txt");
    EXPECT_EQ(lineCount(text), 1) << text;
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(where + "/out.wav"));
    EXPECT_EQ(readText(where + "/st.ini"), oldLevellerState);
    EXPECT_EQ(leftovers(where), std::vector<std::string>{});
  }
}
