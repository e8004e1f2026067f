// Rounds on one state file and one output: runs killed with SIGKILL at a random moment leave
// the state file old or whole new and the output absent or whole; two runs at once with one
// state file take turns (the second starts from the first's gains, as two runs one after the
// other do); two runs at once into one output leave one of them whole. PLIVOX_FILE_ROUNDS sets
// how many runs are killed (scripts/file-rounds asks for many, the test run for a few), and
// the random seed is printed. A run that finds the state file locked says so, waits, and can
// be stopped while it waits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "host_test.h"

namespace fs = std::filesystem;

namespace {

pid_t start(const std::vector<std::string>& arguments, const std::string& temp) {
  return startChild("", "", [&] {
    setenv("TMPDIR", temp.c_str(), 1);
    execPlivox(arguments);
  });
}

int finish(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return exitCodeOf(status);
}

int run(const std::vector<std::string>& arguments, const std::string& temp) {
  return finish(start(arguments, temp));
}

std::vector<std::string> namedTemporaries(const std::string& where) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(where))
    if (entry.path().filename().string().find(".plivox-") != std::string::npos)
      found.push_back(entry.path().string());
  return found;
}

class FileRounds : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    temp = folder + "/tmp";
    fs::create_directories(temp);
    input = folder + "/in.wav";
    writeFile(input, musicWav(30.0, 7.0));
  }
  std::string temp, input;
};

}  // namespace

TEST_F(FileRounds, TwoRunsAtOnceTakeTurnsOnTheStateAndLeaveOneWholeOutput) {
  // One run after the other: the reference.
  const std::string refState = folder + "/ref.ini";
  writeText(refState, oldLevellerState);
  ASSERT_EQ(run({"render", input, folder + "/ref1.wav", "-q", "--state", refState}, temp), 0);
  ASSERT_EQ(run({"render", input, folder + "/ref2.wav", "-q", "--state", refState}, temp), 0);
  const std::vector<uint8_t> ref1 = readFile(folder + "/ref1.wav"), ref2 = readFile(folder + "/ref2.wav");
  ASSERT_NE(ref1, ref2) << "the second run started from the same gains";

  const std::string state = folder + "/st.ini";
  writeText(state, oldLevellerState);
  pid_t a = start({"render", input, folder + "/a.wav", "-q", "--state", state}, temp);
  pid_t b = start({"render", input, folder + "/b.wav", "-q", "--state", state}, temp);
  EXPECT_EQ(finish(a), 0);
  EXPECT_EQ(finish(b), 0);
  EXPECT_EQ(readFile(state), readFile(refState));
  const std::vector<uint8_t> outA = readFile(folder + "/a.wav"), outB = readFile(folder + "/b.wav");
  EXPECT_TRUE((outA == ref1 && outB == ref2) || (outA == ref2 && outB == ref1))
      << "the runs mixed their gains";

  // Two inputs into one output at once: one of them, whole.
  const std::string other = folder + "/other.wav";
  writeFile(other, musicWav(20.0, 3.0));
  ASSERT_EQ(run({"render", other, folder + "/ref3.wav", "-q", "--no-dsp"}, temp), 0);
  ASSERT_EQ(run({"render", input, folder + "/ref4.wav", "-q", "--no-dsp"}, temp), 0);
  pid_t c = start({"render", other, folder + "/one.wav", "-q", "--no-dsp"}, temp);
  pid_t d = start({"render", input, folder + "/one.wav", "-q", "--no-dsp"}, temp);
  EXPECT_EQ(finish(c), 0);
  EXPECT_EQ(finish(d), 0);
  const std::vector<uint8_t> one = readFile(folder + "/one.wav");
  EXPECT_TRUE(one == readFile(folder + "/ref3.wav") || one == readFile(folder + "/ref4.wav"))
      << "the output is a mix of both runs";
  EXPECT_EQ(namedTemporaries(folder), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(temp));
}

TEST_F(FileRounds, AKilledRunLeavesTheOldStateOrTheWholeNewOne) {
  const char* roundsText = getenv("PLIVOX_FILE_ROUNDS");
  const int rounds = roundsText ? atoi(roundsText) : 6;
  const unsigned seed = (unsigned)std::random_device{}();
  std::printf("FileRounds seed %u, %d rounds\n", seed, rounds);
  std::mt19937 random(seed);

  const std::string state = folder + "/st.ini", out = folder + "/out.wav";
  writeText(state, oldLevellerState);
  auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(run({"render", input, out, "-q", "--state", state}, temp), 0);
  const int runMs = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - began).count();
  const std::string newState = readText(state);
  const std::vector<uint8_t> wholeOutput = readFile(out);

  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    writeText(state, oldLevellerState);
    fs::remove(out);
    pid_t child = start({"render", input, out, "-q", "--state", state}, temp);
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % (unsigned)(runMs + 20)));
    kill(child, SIGKILL);
    finish(child);
    const std::string kept = readText(state);
    EXPECT_TRUE(kept == oldLevellerState || kept == newState) << "torn state file";
    EXPECT_TRUE(!fileExists(out) || readFile(out) == wholeOutput) << "a torn output";
  }
  // The next run removes what killed ones may leave: a private folder, and a temporary file
  // killed in the instant between its naming and its rename.
  ASSERT_EQ(run({"render", input, out, "-q", "--state", state}, temp), 0);
  EXPECT_EQ(namedTemporaries(folder), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(temp));
}

TEST_F(FileRounds, ARunWaitsForTheStateFilesLockSaysSoAndCanBeStopped) {
  const std::string state = folder + "/st.ini", err = folder + "/err.txt";
  writeText(state, oldLevellerState);
  int held = open(state.c_str(), O_RDWR | O_CLOEXEC);  // the runs must not share the lock
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  auto waitingRun = [&](const std::string& out) {
    pid_t child = fork();
    if (child == 0) {
      setenv("TMPDIR", temp.c_str(), 1);
      int file = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(file, 2);
      execl(PLIVOX_EXE, PLIVOX_EXE, "render", input.c_str(), out.c_str(), "-q", "--state",
            state.c_str(), (char*)nullptr);
      _exit(127);
    }
    for (int i = 0; i < 2000; ++i) {
      if (readText(err).find("in use by another plivox; waiting") != std::string::npos) return child;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "no word of the wait";
    return child;
  };
  // Stopped while it waits: nothing written.
  pid_t stopped = waitingRun(folder + "/stopped.wav");
  kill(stopped, SIGTERM);
  EXPECT_EQ(finish(stopped), 143);
  EXPECT_FALSE(fileExists(folder + "/stopped.wav"));
  EXPECT_EQ(readText(state), oldLevellerState);
  // Let go: it goes on from the state as the holder left it.
  pid_t waiting = waitingRun(folder + "/out.wav");
  close(held);
  EXPECT_EQ(finish(waiting), 0);
  EXPECT_NE(readText(state), oldLevellerState);
  EXPECT_TRUE(fileExists(folder + "/out.wav"));
}
