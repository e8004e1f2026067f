// Stops that always stop: plivox blocked in a FIFO's open (to write or to read) or in a pipe's
// read ends on Ctrl-C, SIGTERM and SIGHUP with its one line and 130/143/129, leaving no
// temporary file and no private folder; a stopped batch counts only the files written whole;
// a reader that quits ends a render with one line and exit 1. A run that does not end at all
// is killed after a long limit and fails the case (the limit is a guard, not a measure).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "host_test.h"

namespace fs = std::filesystem;

namespace {

const int settleMs = 300;  // time for plivox to reach the call that blocks

struct Ended : HostRun {
  bool ended = false;
};

// Runs plivox in `where` (TMPDIR inside it), sends `signalNumber` once it had time to block,
// and waits for its end.
Ended stopRun(const std::vector<std::string>& arguments, const std::string& where,
              int signalNumber) {
  const std::string errorPath = where + "/stderr.txt";
  pid_t child = startChild(where, errorPath, [&] {
    setenv("TMPDIR", (where + "/tmp").c_str(), 1);
    execPlivox(arguments);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
  kill(child, signalNumber);
  int status = 0;
  const bool ended = reaped(child, &status);
  Ended result{endedRun(status, errorPath)};
  result.ended = ended;
  return result;
}

using Stops = HostTest;

}  // namespace

TEST_F(Stops, BlockedCallsEndOnEverySignalWithTheirLineAndCode) {
  struct Signal {
    int number, exitCode;
    const char* line;
  } const signals[] = {
      {SIGINT, 130, "plivox: interrupted"},
      {SIGTERM, 143, "plivox: terminated"},
      {SIGHUP, 129, "plivox: hung up"},
  };
  struct Case {
    const char* name;
    std::vector<std::string> arguments;  // run in a folder holding in.wav and the FIFO "fifo"
    bool feedOpen;  // the test holds the FIFO open for writing, delivering nothing
  } const cases[] = {
      {"output into a FIFO nobody reads", {"render", "in.wav", "fifo", "-q"}, false},
      {"input from a FIFO nobody writes", {"render", "fifo", "out.wav", "-q"}, false},
      {"input from a pipe that delivers nothing", {"render", "fifo", "out.wav", "-q"}, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    for (const Signal& s : signals) {
      SCOPED_TRACE(std::string(c.name) + ", " + s.line);
#if defined(__SANITIZE_THREAD__)
      // ThreadSanitizer runs a signal's handler only once the interrupted call returns, and
      // the stand-in restarts calls after Ctrl-C (SA_RESTART): a blocked open or read never
      // returns, so the handler never runs. The native and ASan builds run these cases.
      if (s.number == SIGINT) continue;
#endif
      const std::string where = caseFolder(index++);
      ASSERT_EQ(mkfifo((where + "/fifo").c_str(), 0600), 0);
      int feed = c.feedOpen ? open((where + "/fifo").c_str(), O_RDWR) : -1;
      Ended run = stopRun(c.arguments, where, s.number);
      if (feed >= 0) close(feed);
      ASSERT_TRUE(run.ended) << "still running; killed";
      EXPECT_EQ(run.exitCode, s.exitCode) << run.errorText;
      EXPECT_EQ(run.errorText.rfind(s.line, 0), 0u) << run.errorText;
      EXPECT_EQ(lineCount(run.errorText), 1) << run.errorText;
      EXPECT_FALSE(fs::exists(where + "/out.wav"));
      EXPECT_EQ(leftovers(where), std::vector<std::string>{});
    }
  }
}

TEST_F(Stops, AReaderThatQuitsEndsTheRenderWithOneLine) {
  fs::create_directories(folder + "/tmp");
  const std::string input = folder + "/big.wav", err = folder + "/err.txt";
  writeFile(input, musicWav(20.0, 5.0));
  // PIPESTATUS: plivox's own exit code, not head's.
  const std::string command = "bash -c 'TMPDIR=" + folder + "/tmp " PLIVOX_EXE " render " + input +
                              " - -q 2>" + err + " | head -c 100 >/dev/null; exit ${PIPESTATUS[0]}'";
  EXPECT_EQ(exitCodeOf(system(command.c_str())), 1);
  EXPECT_EQ(readText(err), "plivox: cannot write -: broken pipe\n");
  EXPECT_TRUE(fs::is_empty(folder + "/tmp")) << "the private folder was left";
}

TEST_F(Stops, AStoppedBatchCountsOnlyFilesWrittenWhole) {
  // The second input is a FIFO nobody writes: its child waits until the stop.
  fs::create_directories(folder + "/tmp");
  writeFile(folder + "/a.wav", musicWav(0.5, 0.25));
  writeFile(folder + "/c.wav", musicWav(0.5, 0.25));
  ASSERT_EQ(mkfifo((folder + "/b").c_str(), 0600), 0);
  Ended run = stopRun({"render", "a.wav", "b", "c.wav", "-o", "out", "--no-dsp", "-q"}, folder,
                      SIGTERM);
  ASSERT_TRUE(run.ended) << "still running; killed";
  EXPECT_EQ(run.exitCode, 143) << run.errorText;
  EXPECT_NE(run.errorText.find("terminated: 1 of 3 files written whole"), std::string::npos)
      << run.errorText;
  EXPECT_TRUE(fs::exists(folder + "/out/a.wav"));
  EXPECT_FALSE(fs::exists(folder + "/out/b.wav") || fs::exists(folder + "/out/c.wav"));
  EXPECT_EQ(leftovers(folder), std::vector<std::string>{});
}
