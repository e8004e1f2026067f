// plivox run from an installed layout (a prefix with bin/plivox and lib/plivox/*.so, copied from
// the build as cmake --install lays it out): play keeps its learnt gains in the user's state
// folder and reads the output plug-in's settings from the user's config folder; no command
// writes anything in the prefix, also as root; a state folder that cannot be had is one line on
// standard error and the play still succeeds. And in a build layout, a leveller in a folder
// that the user cannot write is one line too. Rows that need a user whom the file system
// refuses run as "nobody" when the tests run as root.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "dsp_fixture.h"
#include "host_test.h"

namespace fs = std::filesystem;

namespace {

// devsink's record naming waveOut device 7, which no machine of the tests has: a play that
// reads it fails to open the device.
const char* const missingDeviceIni =
    "[Out_mm2]\r\nConfigStruct2=1800000000000800D00700000080000000100000070000008E\r\n";

// Every file and folder below `root` with its size and modification time.
std::map<std::string, std::pair<uintmax_t, int64_t>> snapshot(const std::string& root) {
  std::map<std::string, std::pair<uintmax_t, int64_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info;
    lstat(entry.path().c_str(), &info);
    files[entry.path().string()] = {(uintmax_t)info.st_size,
                                    (int64_t)info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec};
  }
  return files;
}

class InstalledLayout : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    prefix = folder + "/prefix";
    home = folder + "/home";
    for (const std::string& made : {prefix + "/bin", prefix + "/lib/plivox", home, folder + "/tmp"})
      fs::create_directories(made);
    fs::copy_file(PLIVOX_EXE, prefix + "/bin/plivox");
    privateCopy(BANDRIDE_LIB, prefix + "/lib/plivox");
    privateCopy(DEVSINK_LIB, prefix + "/lib/plivox");
    // Short: play runs in real time.
    input = folder + "/in.wav";
    writeFile(input, musicWav(1.0, 0.5, &samples));
  }

  // plivox of the prefix, with HOME and TMPDIR of the test and `environment`; as nobody when
  // `refused` and the tests run as root.
  HostRun run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
              bool refused = false, const std::string& program = "") {
    std::string command = "cd " + shellQuoted(folder) + " && env -u XDG_STATE_HOME -u XDG_CONFIG_HOME HOME=" +
                          shellQuoted(home) + " TMPDIR=" + shellQuoted(folder + "/tmp");
    for (const std::string& entry : environment) command += " " + shellQuoted(entry);
    if (refused && geteuid() == 0) command += std::string(" ") + asNobody;
    command += " " + shellQuoted(program.empty() ? prefix + "/bin/plivox" : program);
    for (const std::string& argument : arguments) command += " " + shellQuoted(argument);
    command += " </dev/null >/dev/null 2>" + shellQuoted(folder + "/stderr.txt");
    return endedRun(system(command.c_str()), folder + "/stderr.txt");
  }

  HostRun play(const std::string& captured, const std::vector<std::string>& environment = {},
               bool refused = false, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments = {"play", input, "-q", "--capture", captured};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return run(arguments, environment, refused);
  }

  // What the leveller makes of the input when it starts from `ini` as its plugin.ini.
  std::vector<uint8_t> levelledFrom(const std::string& ini, const std::string& name) {
    return dspBlockByBlock(pluginCopy(BANDRIDE_LIB, name, ini), samples, 2, 1024);
  }

  // The whole test folder open to nobody, for the rows that run as nobody.
  void openToEveryone() {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::all);
    fs::permissions(folder, fs::perms::all);
  }

  bool nobodyRunsPlivox() {
    return geteuid() != 0 || run({"--version"}, {}, true).exitCode == 0;
  }

  std::string prefix, home, input;
  std::vector<int16_t> samples;
};
}  // namespace

TEST_F(InstalledLayout, TwoPlaysCarryTheLearntGainsThroughTheStateFolderAndNothingIsWrittenInThePrefix) {
  const auto before = snapshot(prefix);
  const std::string state = home + "/.local/state/plivox/plugin.ini";
  HostRun first = play(folder + "/first.wav");
  ASSERT_EQ(first.exitCode, 0) << first.errorText;
  EXPECT_EQ(first.errorText, "");
  ASSERT_TRUE(fileExists(state));
  EXPECT_EQ(fs::status(home + "/.local/state/plivox").permissions() & fs::perms::all, fs::perms::owner_all);
  const std::string afterFirst = readText(state);
  EXPECT_NE(iniSection(state, levellerSection)["GainA2"], "") << afterFirst;

  HostRun second = play(folder + "/second.wav");
  ASSERT_EQ(second.exitCode, 0) << second.errorText;
  EXPECT_EQ(firstDifference(wavDataOf(folder + "/second.wav"), levelledFrom(afterFirst, "fromFirst")), -1)
      << "the second play did not start from the first's gains";
  EXPECT_NE(firstDifference(wavDataOf(folder + "/first.wav"), wavDataOf(folder + "/second.wav")), -1);

  // Every other command that loads the plug-ins, and XDG_STATE_HOME naming another folder.
  const std::string leveller = prefix + "/lib/plivox/" + fs::path(BANDRIDE_LIB).filename().string();
  EXPECT_EQ(run({"about", leveller}, {}).exitCode, 0);
  EXPECT_EQ(run({"render", input, folder + "/out.wav", "-q"}, {}).exitCode, 0);
  EXPECT_EQ(play(folder + "/third.wav", {"XDG_STATE_HOME=" + folder + "/elsewhere/state"}).exitCode, 0);
  EXPECT_NE(iniSection(folder + "/elsewhere/state/plivox/plugin.ini", levellerSection)["GainA2"], "");
  EXPECT_EQ(snapshot(prefix), before) << "a file in the prefix was written";
}

TEST_F(InstalledLayout, TheOutputPluginsSettingsComeFromTheConfigFolderNotBesidePlivox) {
  writeText(prefix + "/bin/plivox.ini", missingDeviceIni);
  HostRun beside = play(folder + "/a.wav");
  EXPECT_EQ(beside.exitCode, 0) << "the INI beside plivox was read: " << beside.errorText;

  fs::create_directories(folder + "/config/plivox");
  fs::rename(prefix + "/bin/plivox.ini", folder + "/config/plivox/plivox.ini");
  HostRun configured = play(folder + "/b.wav", {"XDG_CONFIG_HOME=" + folder + "/config"});
  EXPECT_EQ(configured.exitCode, 1);
  EXPECT_NE(configured.errorText.find("could not open the device"), std::string::npos) << configured.errorText;
  EXPECT_FALSE(fileExists(home + "/.config")) << "reading the settings made a folder";
}

TEST_F(InstalledLayout, AStateFolderThatCannotBeHadIsOneLineAndThePlayGoesOn) {
  writeFile(folder + "/afile", {'x'});
  fs::create_directories(folder + "/locked/plivox");
  openToEveryone();
  for (const std::string& locked : {folder + "/locked", folder + "/locked/plivox"})
    fs::permissions(locked, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  struct Case {
    const char* name;
    std::string stateHome;
    std::string message;
    bool refused;
  } const cases[] = {
      {"relative", "state", "XDG_STATE_HOME (state) is not an absolute path", false},
      {"under a file", folder + "/afile/state",
       "cannot create " + folder + "/afile/state: not a directory", false},
      {"in a folder the user cannot write", folder + "/locked/state",
       "cannot create " + folder + "/locked/state: permission denied", true},
      {"its plivox folder cannot be written", folder + "/locked",
       "cannot write state file " + folder + "/locked/plivox/plugin.ini: permission denied", true},
  };
  const auto before = snapshot(prefix);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refused && !nobodyRunsPlivox()) {
      printf("case '%s' left out: the user nobody cannot run the copied plivox\n", c.name);
      continue;
    }
    HostRun outcome = play(folder + "/tmp/captured.wav", {"XDG_STATE_HOME=" + c.stateHome}, c.refused);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.errorText;
    EXPECT_EQ(lineCount(outcome.errorText), 1) << outcome.errorText;
    EXPECT_NE(outcome.errorText.find("plivox: warning: the learnt gains are not kept: " + c.message),
              std::string::npos)
        << outcome.errorText;
    EXPECT_TRUE(fs::is_empty(home)) << "the gains went elsewhere";
    EXPECT_FALSE(fileExists(folder + "/state"));
    fs::remove(folder + "/tmp/captured.wav");
  }
  EXPECT_EQ(snapshot(prefix), before);
}

TEST_F(InstalledLayout, ABuildLayoutWithALevellerTheUserCannotWriteBesideIsOneLine) {
  // The leveller and devsink beside plivox, as in a build tree, in a folder only root writes.
  const std::string bin = folder + "/bin";
  fs::create_directories(bin);
  fs::copy_file(PLIVOX_EXE, bin + "/plivox");
  privateCopy(BANDRIDE_LIB, bin);
  privateCopy(DEVSINK_LIB, bin);
  openToEveryone();
  fs::permissions(bin, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  if (!nobodyRunsPlivox()) GTEST_SKIP() << "the user nobody cannot run the copied plivox";
  const auto before = snapshot(bin);
  HostRun outcome = run({"play", input, "-q", "--capture", folder + "/tmp/captured.wav"}, {}, true,
                        bin + "/plivox");
  EXPECT_EQ(outcome.exitCode, 0) << outcome.errorText;
  EXPECT_EQ(lineCount(outcome.errorText), 1) << outcome.errorText;
  EXPECT_NE(outcome.errorText.find("plivox: warning: the learnt gains are not kept: cannot write "
                                   "state file " + bin + "/plugin.ini: permission denied"),
            std::string::npos)
      << outcome.errorText;
  EXPECT_EQ(snapshot(bin), before);
  EXPECT_TRUE(fs::is_empty(home)) << "a build layout keeps its state beside the leveller";
}
