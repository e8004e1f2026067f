// The leveller's choices and state from plivox's command line: each option levels exactly as
// the same value in plugin.ini does when the leveller runs in this process, each preset as its
// options; render starts from the built-in state and leaves the plug-in's folder alone;
// --state starts from a file and keeps the learnt gains in it, also when play is stopped; play
// without --state keeps them in the plug-in's own file.
// The private folders that plivox makes go into each test's TMPDIR, which must end empty.
#include <gtest/gtest.h>

#include <filesystem>

#include "dsp_fixture.h"
#include "host_test.h"

namespace fs = std::filesystem;

namespace {

// Fixture that gives each test one input file and its samples, so that what plivox writes can be
// compared with the same audio put through the leveller in this process. The private TMPDIR is
// checked after every run made through plivox().
class LevellerOptions : public HostTest {
 protected:
  void SetUp() override {
    // The base's SetUp has to come first: the paths below are built on folder.
    HostTest::SetUp();
    temp = folder + "/tmp";
    fs::create_directories(temp);
    // A quiet passage long enough for the soft riders to reach the 18 dB range (over 8 s),
    // then a loud one that lowers them.
    input = folder + "/in.wav";
    // The file and samples come from the same call, so a reference made from samples levels the
    // audio that plivox reads.
    writeFile(input, musicWav(12.0, 9.0, &samples));
  }

  // Runs plivox with TMPDIR set to temp and checks that temp is empty afterwards, for runs that
  // are meant to fail as well. A test that needs other environment variables calls runPlivox
  // itself and has to repeat that check.
  HostRun plivox(const std::vector<std::string>& arguments) {
    HostRun run = runPlivox(arguments, {"TMPDIR=" + temp});
    EXPECT_TRUE(fs::is_empty(temp)) << "a private folder was left behind";
    return run;
  }

  // Renders the input with extra options through a plug-in copy that is given no ini text, and
  // returns only the WAV's audio data. Each call writes the same out.wav, so the bytes are handed
  // back rather than the path.
  std::vector<uint8_t> render(std::vector<std::string> extra) {
    std::string out = folder + "/out.wav";
    std::vector<std::string> arguments = {"render", input, out, "--dsp", pluginCopy(BANDRIDE_LIB, "render")};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    HostRun run = plivox(arguments);
    // EXPECT rather than ASSERT: gtest's ASSERT macros return without a value and so cannot stand
    // in a function that returns one.
    EXPECT_EQ(run.exitCode, 0) << run.errorText;
    return wavDataOf(out);
  }

  std::string temp, input;
  // The 16-bit samples of the input file; a test that writes another input has to refill them too.
  std::vector<int16_t> samples;
};

// Puts the keys under the leveller's section header. Every key, the last one too, brings its own
// line ending, so that further keys can simply be appended.
std::string iniText(const std::string& keys) { return std::string("[") + levellerSection + "]\r\n" + keys; }

}  // namespace

TEST_F(LevellerOptions, RenderStartsFromTheBuiltInStateAndLeavesThePluginFolderAlone) {
  // Choices and gains unlike the built-in ones, so that reading them by mistake would show in the
  // output.
  const std::string learnt = iniText("Range=3\r\nSpeed=4\r\nGainA1=900000\r\nGainA2=900000\r\n");
  std::string library = pluginCopy(BANDRIDE_LIB, "own", learnt);
  std::string out = folder + "/out.wav";
  std::vector<uint8_t> first, second;
  // Twice with the same library: gains written back by the first run would give the second another
  // start.
  for (std::vector<uint8_t>* data : {&first, &second}) {
    HostRun run = plivox({"render", input, out, "--dsp", library});
    ASSERT_EQ(run.exitCode, 0) << run.errorText;
    *data = wavDataOf(out);
  }
  EXPECT_EQ(firstDifference(first, second), -1);
  std::vector<uint8_t> fresh = dspBlockByBlock(pluginCopy(BANDRIDE_LIB, "fresh"), samples, 2, 1024);
  EXPECT_EQ(firstDifference(first, fresh), -1) << "not the built-in state";
  // The whole text is compared, so even a rewrite that kept the values but changed the layout
  // would fail.
  EXPECT_EQ(readText(folder + "/own/plugin.ini"), learnt);
}

TEST_F(LevellerOptions, EachOptionLevelsAsTheSameValueInPluginIni) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    // The ini holds a choice's place in its option's list, counted from 1: of 12|18|24, 24 is
    // Range=3; of flat|3|6, 6 is Bass=3.
    const char* keys;
  } const cases[] = {
      {"range 12", {"--range", "12"}, "Range=1\r\n"},
      {"range 24", {"--range", "24"}, "Range=3\r\n"},
      {"very soft", {"--compression", "very-soft"}, "Speed=1\r\n"},
      {"medium", {"--compression", "medium"}, "Speed=3\r\n"},
      {"hard", {"--compression", "hard"}, "Speed=4\r\n"},
      {"bass 3", {"--max-eq", "3"}, "Bass=2\r\n"},
      {"bass 6", {"--max-eq", "6"}, "Bass=3\r\n"},
      {"all three", {"--range", "24", "--compression", "soft", "--max-eq", "flat"},
       "Range=3\r\nSpeed=2\r\nBass=1\r\n"},
  };
  // The render without options is the baseline: without it, an option that was accepted but
  // ignored could go unnoticed where the reference ignored its key as well.
  std::vector<uint8_t> defaults = render({});
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> rendered = render(c.options);
    // A new folder for each case, local0, local1 and so on, because the plug-in stores its learnt
    // gains in the plugin.ini beside it and a shared folder would pass them on to the next case.
    const std::string library = pluginCopy(BANDRIDE_LIB, "local" + std::to_string(run++), iniText(c.keys));
    std::vector<uint8_t> expected = dspBlockByBlock(library, samples, 2, 1024);
    EXPECT_EQ(rendered.size(), expected.size());
    EXPECT_EQ(firstDifference(rendered, expected), -1);
    EXPECT_NE(firstDifference(rendered, defaults), -1) << "the option changed nothing";
  }
}

// The presets' names and values are a contract (scripts and the LV2 bundle use the same
// names), so the equivalents are written out here, not taken from the table. Options given
// with a preset override its field, before or after it.
TEST_F(LevellerOptions, EachPresetRendersAsItsOptionsAndGivenOptionsOverrideIt) {
  struct Case {
    const char* name;
    // The equivalent spells out all three choices. For example tv-night is 24, hard and 3; with
    // --compression soft given ahead of it the result is 24, soft and 3, so the order on the
    // command line doesn't matter.
    std::vector<std::string> options, equivalent;
  } const cases[] = {
      {"speech", {"--preset", "speech"}, {"--range", "24", "--compression", "soft", "--max-eq", "flat"}},
      {"music-gentle", {"--preset", "music-gentle"},
       {"--range", "12", "--compression", "very-soft", "--max-eq", "flat"}},
      {"tv-night", {"--preset", "tv-night"}, {"--range", "24", "--compression", "hard", "--max-eq", "3"}},
      {"podcast", {"--preset", "podcast"}, {"--range", "18", "--compression", "medium", "--max-eq", "flat"}},
      {"compression before the preset", {"--compression", "soft", "--preset", "tv-night"},
       {"--range", "24", "--compression", "soft", "--max-eq", "3"}},
      {"range after the preset", {"--preset", "tv-night", "--range", "12"},
       {"--range", "12", "--compression", "hard", "--max-eq", "3"}},
  };
  std::vector<uint8_t> defaults = render({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> rendered = render(c.options);
    EXPECT_EQ(firstDifference(rendered, render(c.equivalent)), -1);
    EXPECT_NE(firstDifference(rendered, defaults), -1) << "the preset changed nothing";
  }
}

TEST_F(LevellerOptions, StateFileStartsTheRunAndKeepsTheLearntGains) {
  std::string state = folder + "/state.ini";
  // Its own choice and another section stay as they are; only the gains change.
  const std::string seeded = "[Other]\r\nkey=1\r\n" + iniText("Range=3\r\n");
  writeText(state, seeded);
  // Made once, outside the loop: the second pass has to go on from the gains that the first left
  // in this copy's plugin.ini, just as the render goes on from those in the state file.
  std::string local = pluginCopy(BANDRIDE_LIB, "local", seeded);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass ? "continued" : "first");
    std::vector<uint8_t> rendered = render({"--state", state});
    std::vector<uint8_t> expected = dspBlockByBlock(local, samples, 2, 1024);
    EXPECT_EQ(firstDifference(rendered, expected), -1);
    std::map<std::string, std::string> kept = iniSection(state, levellerSection);
    // Read after the reference run above, which is what puts the gains into this file.
    std::map<std::string, std::string> learnt = iniSection(folder + "/local/plugin.ini", levellerSection);
    EXPECT_EQ(kept["Range"], "3");
    // The seed has no Speed, and the choice in use must not be written into the file as if the
    // user had made it.
    EXPECT_EQ(kept.count("Speed"), 0u);
    for (const char* key : {"GainA1", "GainA2", "GainA3"}) {
      EXPECT_EQ(kept[key], learnt[key]) << key;
      EXPECT_NE(kept[key], "262144") << key << " learnt nothing";
    }
    EXPECT_EQ(iniSection(state, "Other")["key"], "1");
  }

  // A render that fails keeps nothing.
  std::vector<uint8_t> before = readFile(state);
  // The output's folder does not exist, so the run fails with 1 although its options and state
  // file are good.
  HostRun failed = plivox({"render", input, folder + "/missing/out.wav", "--dsp",
                           pluginCopy(BANDRIDE_LIB, "render"), "--state", state});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(readFile(state), before);
}

TEST_F(LevellerOptions, PlayWithAnOptionKeepsTheGainsInThePluginsOwnFile) {
  // Plays in real time, so a short file; gains above the 12 dB range rise only under 24 dB.
  writeFile(input, musicWav(2.0, 1.5, &samples));
  // The same starting gains go into all three plug-in copies, so the stored range and the option's
  // are the only difference that can show.
  const std::string gains = "GainA1=600000\r\nGainA2=600000\r\nGainA3=600000\r\n";
  std::string library = pluginCopy(BANDRIDE_LIB, "own", iniText("Range=1\r\nSpeed=2\r\nBass=1\r\n" + gains));
  std::string captured = folder + "/captured.wav";
  HostRun run = plivox({"play", input, "--dsp", library, "--range", "24", "--capture", captured});
  ASSERT_EQ(run.exitCode, 0) << run.errorText;
  // Speed and Bass are left out here but stored as 2 and 1 in the played copy; the two match
  // because those are the built-in values.
  std::vector<uint8_t> expected =
      dspBlockByBlock(pluginCopy(BANDRIDE_LIB, "local", iniText("Range=3\r\n" + gains)), samples, 2, 1024);
  // The reference for the stored range: it has to differ from the expected output, or the
  // comparison would pass with --range ignored.
  std::vector<uint8_t> asStored =
      dspBlockByBlock(pluginCopy(BANDRIDE_LIB, "stored", iniText("Range=1\r\n" + gains)), samples, 2, 1024);
  EXPECT_EQ(firstDifference(wavDataOf(captured), expected), -1);
  EXPECT_NE(firstDifference(expected, asStored), -1) << "the range changed nothing";
  std::map<std::string, std::string> kept = iniSection(folder + "/own/plugin.ini", levellerSection);
  std::map<std::string, std::string> learnt = iniSection(folder + "/local/plugin.ini", levellerSection);
  // Gains and choices part ways here: the file takes the gains learnt under 24 dB but keeps its
  // own Range=1.
  EXPECT_EQ(kept["Range"], "1") << "the option is for this run only";
  for (const char* key : {"GainA1", "GainA2", "GainA3"}) EXPECT_EQ(kept[key], learnt[key]) << key;
}

TEST_F(LevellerOptions, BadOptionsAndStateFilesAreRefusedBeforeAnyOutput) {
  fs::create_directories(folder + "/adir");
  const std::string out = folder + "/out.wav";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // 2 where the command line itself is wrong, 1 where the options are well formed but the state
    // path cannot be used.
    int exitCode;
    // Looked for anywhere in the error output, so a case may give just the telling part.
    std::string message;
  } const cases[] = {
      {"range", {"render", input, out, "--range", "20"}, 2, "bad value '20' for --range (one of 12|18|24)"},
      {"compression", {"play", input, "--compression", "loud"}, 2,
       "(one of very-soft|soft|medium|hard)"},
      {"max-eq", {"render", input, out, "--max-eq", "+3"}, 2, "(one of flat|3|6)"},
      {"no value", {"render", input, out, "--state"}, 2, "option --state needs a value"},
      {"no DSP", {"render", input, out, "--no-dsp", "--max-eq", "6"}, 2, "not with --no-dsp"},
      {"preset", {"play", input, "--preset", "loud"}, 2,
       "bad value 'loud' for --preset (one of speech|music-gentle|tv-night|podcast)"},
      {"preset without DSP", {"render", input, out, "--no-dsp", "--preset", "speech"}, 2,
       "not with --no-dsp"},
      {"stats", {"stats", input, "--range", "12"}, 2, "unknown option '--range' for stats"},
      {"batch", {"render", input, "-o", folder, "--state", folder + "/s.ini"}, 2,
       "--state keeps one run's learnt gains: not with -o DIR"},
      {"state in a missing folder", {"render", input, out, "--state", folder + "/none/s.ini"}, 1,
       "state file " + folder + "/none/s.ini: the folder " + folder + "/none does not exist"},
      {"state is a folder", {"render", input, out, "--state", folder + "/adir"}, 1,
       "is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRun run = plivox(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_NE(run.errorText.find(c.message), std::string::npos) << run.errorText;
    // All cases share this path and nothing removes it in between, so a file left by one case
    // fails the later ones too.
    EXPECT_FALSE(fileExists(out));
    // The missing folder of the state file must be reported, not created.
    EXPECT_FALSE(fileExists(folder + "/none"));
  }
}

TEST_F(LevellerOptions, PlayStoppedByCtrlCKeepsTheGainsAndLeavesNoFolder) {
  std::string state = folder + "/state.ini";
  HostRun run = runPlivox({"play", input, "--output", CONTRACT_OUT_LIB, "--dsp",
                           pluginCopy(BANDRIDE_LIB, "own"), "--state", state},
                          {"TMPDIR=" + temp, "PLIVOX_CONTRACT_LOG=" + folder + "/calls.log",
                           "PLIVOX_CONTRACT_STOP_AFTER=5"});
  // 130 is the shell's convention for a stop by Ctrl-C: 128 plus SIGINT's number, 2.
  EXPECT_EQ(run.exitCode, 130) << run.errorText;
  EXPECT_TRUE(fs::is_empty(temp)) << "a private folder was left behind";
  std::map<std::string, std::string> kept = iniSection(state, levellerSection);
  for (const char* key : {"GainA1", "GainA2", "GainA3"}) {
    // Checked before the value is read: operator[] would add an empty string for a missing key,
    // and that would pass as different from the number below.
    ASSERT_EQ(kept.count(key), 1u) << key;
    EXPECT_NE(kept[key], "262144") << key << " learnt nothing before the stop";
  }
  // The copy was made without ini text, so a plugin.ini here would mean that gains went to the
  // plug-in's folder despite --state.
  EXPECT_FALSE(fileExists(folder + "/own/plugin.ini"));
}
