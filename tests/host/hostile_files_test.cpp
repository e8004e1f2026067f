// What plivox does to every file of a command that a careless or hostile user types: one case
// per command line, each naming what must become of every file involved (an input kept byte
// for byte, an output absent or whole, a state file old or whole new, a link still a link),
// and no temporary file or private folder left in any case; and what a command prints to a
// standard output that a full disk or a closed pipe refuses. Cases that need a user whom the
// file system refuses run plivox as "nobody" when the tests run as root (root may write
// anything, as it may with cp and sox).
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "dsp_fixture.h"
#include "file_identity.h"
#include "host_test.h"

namespace fs = std::filesystem;

namespace {

enum class Expect {
  kept,        // the same bytes (and mode) as before the run
  absent,      // not there
  copyOfInput, // a whole WAV holding the input's audio (--no-dsp)
  wholeAudio,  // a whole WAV of the input's length (levelled)
  newState,    // INI text holding all three learnt gains
  stillLink,   // still a symbolic link
  curve,       // the --curve CSV, and the figures in figures.txt
};

struct Case {
  const char* name;
  std::string setup;  // shell commands run in the case's folder first
  std::vector<std::string> arguments;  // "@" at the start stands for the case's folder
  int exitCode;
  const char* message;  // in the one line on standard error; "" when it succeeds
  std::vector<std::pair<std::string, Expect>> files;
  bool refusedUser = false;  // needs a user that the file system refuses
  std::vector<std::string> environment = {};
  // plivox's standard input and output, as shell redirections (may pipe on into a command).
  std::string streams = "</dev/null >/dev/null";
  // Mounts: run in the case's shell just before plivox (exit 77 leaves the case out, saying
  // `needs`) and just after it, in a mount namespace of its own where `ownMounts`.
  std::string before = "", after = "";
  const char* needs = "";
  bool ownMounts = false;
};

// A pipe whose reader has already gone: every write to it fails ("broken pipe").
const char* const closedPipe = "a closed pipe";

// Whether the refused user can run plivox at all: as root the cases that need one run as
// nobody, who cannot reach a build inside a folder that only root may enter (a checkout
// under mktemp -d, say). Asked from a case's folder, as the cases run.
bool refusedUserRunsPlivox(const std::string& where) {
  if (geteuid() != 0) return true;
  static const bool runs =
      system(("cd " + shellQuoted(where) + " && " + asNobody + " " + shellQuoted(PLIVOX_EXE) +
              " --version >/dev/null 2>&1")
                 .c_str()) == 0;
  return runs;
}

HostRun runCase(const Case& c, const std::string& where) {
  std::string command = "env TMPDIR=" + shellQuoted(where + "/tmp");
  for (const std::string& entry : c.environment) command += " " + shellQuoted(entry);
  if (c.refusedUser && geteuid() == 0) command += std::string(" ") + asNobody;
  command += " " + shellQuoted(PLIVOX_EXE);
  for (const std::string& argument : c.arguments)
    command += " " + shellQuoted(argument[0] == '@' ? where + "/" + argument.substr(1) : argument);
  int pipeEnds[2] = {-1, -1};
  std::string streams = c.streams;
  if (streams == closedPipe) {
    if (pipe(pipeEnds) != 0) return HostRun{};
    close(pipeEnds[0]);
    streams = "</dev/null >&" + std::to_string(pipeEnds[1]);
  }
  command += " 2>" + shellQuoted(where + "/stderr.txt") + " " + streams;
  if (!c.before.empty() || !c.after.empty())
    command = "{ " + c.before + "; } || exit 77; " + command + "; code=$?; " + c.after +
              "; exit $code";
  if (c.ownMounts)
    command = "{ unshare -rm true 2>/dev/null || exit 77; }; unshare -rm sh -c " +
              shellQuoted(command);
  command = "cd " + shellQuoted(where) + " && " + command;
  int status = system(("sh -c " + shellQuoted(command)).c_str());
  if (pipeEnds[1] >= 0) close(pipeEnds[1]);
  return endedRun(status, where + "/stderr.txt");
}

using HostileFiles = HostTest;

}  // namespace

TEST_F(HostileFiles, EveryFileIsKeptWholeOrRefused) {
  const std::vector<Case> cases = {
      {"output is the input", "", {"render", "@in.wav", "@in.wav", "--no-dsp"}, 1,
       "it is the input", {{"in.wav", Expect::kept}}},
      {"output is the input by a second spelling", "", {"render", "@in.wav", "@./in.wav", "--no-dsp"},
       1, "it is the input", {{"in.wav", Expect::kept}}},
      {"output is a link to the input", "ln -s in.wav link.wav",
       {"render", "@in.wav", "@link.wav", "--no-dsp"}, 1, "it is the input",
       {{"in.wav", Expect::kept}, {"link.wav", Expect::stillLink}}},
      {"output is a hard link of the input", "ln in.wav hard.wav",
       {"render", "@in.wav", "@hard.wav", "--no-dsp"}, 1, "it is the input",
       {{"in.wav", Expect::kept}, {"hard.wav", Expect::kept}}},
      {"capture is the input", "", {"play", "@in.wav", "--no-dsp", "--capture", "in.wav"}, 1,
       "it is the input", {{"in.wav", Expect::kept}}},
      {"capture into a FIFO", "mkfifo fifo", {"play", "@in.wav", "--no-dsp", "--capture", "fifo"},
       1, "needs a regular file", {}},
      {"capture to standard output", "", {"play", "@in.wav", "--no-dsp", "--capture", "-"}, 1,
       "needs a regular file", {}},
      {"state file is the input", "", {"render", "@in.wav", "@o.wav", "--state", "@in.wav"}, 1,
       "it is the input", {{"in.wav", Expect::kept}, {"o.wav", Expect::absent}}},
      {"state file is an audio file", "cp in.wav other.wav",
       {"render", "@in.wav", "@o.wav", "--state", "@other.wav"}, 1, "is not a state file",
       {{"other.wav", Expect::kept}, {"o.wav", Expect::absent}}},
      {"state file is the output", "", {"render", "@in.wav", "@st.ini", "--state", "@st.ini"}, 1,
       "it is the output", {{"st.ini", Expect::kept}}},
      {"curve is the input", "", {"stats", "@in.wav", "--curve", "@in.wav"}, 1, "it is the input",
       {{"in.wav", Expect::kept}}},
      {"a file of the user's named like the old partial file", "echo mine > o.wav.partial",
       {"render", "@in.wav", "@o.wav", "--no-dsp"}, 0, "",
       {{"o.wav.partial", Expect::kept}, {"o.wav", Expect::copyOfInput}}},
      {"output is a dangling link", "ln -s made.wav dangling.wav",
       {"render", "@in.wav", "@dangling.wav", "--no-dsp"}, 0, "",
       {{"dangling.wav", Expect::stillLink}, {"made.wav", Expect::copyOfInput}}},
      {"state file is a dangling link", "ln -s real.ini st-link.ini",
       {"render", "@in.wav", "@o.wav", "--state", "@st-link.ini"}, 0, "",
       {{"st-link.ini", Expect::stillLink}, {"real.ini", Expect::newState},
        {"o.wav", Expect::wholeAudio}}},
      {"state file is kept as text and replaced whole", "",
       {"render", "@in.wav", "@o.wav", "--state", "@st.ini"}, 0, "",
       {{"st.ini", Expect::newState}, {"o.wav", Expect::wholeAudio}}},
      {"the replaced output keeps its mode", "cp in.wav m.wav && chmod 640 m.wav",
       {"render", "@in.wav", "@m.wav", "--no-dsp"}, 0, "", {{"m.wav", Expect::copyOfInput}}},
      {"write-protected output", "cp in.wav ro.wav && chmod 444 ro.wav",
       {"render", "@in.wav", "@ro.wav", "--no-dsp"}, 1, "permission denied",
       {{"ro.wav", Expect::kept}}, true},
      {"state file in a folder that cannot be written",
       "mkdir rodir && cp st.ini rodir/ && chmod 555 rodir",
       {"render", "@in.wav", "@o.wav", "--state", "@rodir/st.ini"}, 1, "permission denied",
       {{"rodir/st.ini", Expect::kept}, {"o.wav", Expect::absent}}, true},
      {"play without a device changes no file", "",
       {"play", "@in.wav", "-q", "--state", "@new.ini"}, 1, "no sound device",
       {{"new.ini", Expect::absent}}, false, {"ALSA_CONFIG_PATH=/nonexistent"}},
      {"play without a device leaves the leveller's plugin.ini as it was",
       "mkdir lib && cp " + shellQuoted(BANDRIDE_LIB) + " lib/",
       {"play", "@in.wav", "-q", "--dsp", "@lib/" + fs::path(BANDRIDE_LIB).filename().string()}, 1,
       "no sound device", {{"lib/plugin.ini", Expect::absent}}, false,
       {"ALSA_CONFIG_PATH=/nonexistent"}},
      {"-o names a file", "", {"render", "@in.wav", "-o", "@in.wav", "--no-dsp"}, 1,
       "not a folder", {{"in.wav", Expect::kept}}},
      {"-o names folders still to be made", "",
       {"render", "@in.wav", "-o", "@new/sub", "--no-dsp", "-q"}, 0, "",
       {{"new/sub/in.wav", Expect::copyOfInput}}},
      {"-o holds the input itself", "", {"render", "@in.wav", "-o", "@", "--no-dsp"}, 1,
       "it is the input", {{"in.wav", Expect::kept}}},
      {"-o: two inputs of one name", "mkdir a b && cp in.wav a/x.wav && cp in.wav b/x.wav",
       {"render", "@a/x.wav", "@b/x.wav", "-o", "@out", "--no-dsp"}, 1,
       "/a/x.wav and " , {{"out", Expect::absent}}},
      {"-o: names that differ in letter case are two files here",
       "mkdir a b && cp in.wav a/X.wav && cp in.wav b/x.wav",
       {"render", "@a/X.wav", "@b/x.wav", "-o", "@out", "--no-dsp", "-q"}, 0, "",
       {{"out/X.wav", Expect::copyOfInput}, {"out/x.wav", Expect::copyOfInput}}},
      {"standard output opened on the input", "", {"render", "-", "-", "--no-dsp"}, 1,
       "it is the input on standard input", {{"in.wav", Expect::kept}}, false, {},
       "<in.wav 1<>in.wav"},
      {"standard output appends to the input", "", {"render", "-", "-", "--no-dsp"}, 1,
       "it is the input on standard input", {{"in.wav", Expect::kept}}, false, {},
       "<in.wav >>in.wav"},
      {"standard output appends to the state file", "",
       {"render", "@in.wav", "-", "--state", "@st.ini"}, 1, "it is the output on standard output",
       {{"st.ini", Expect::kept}}, false, {}, "</dev/null >>st.ini"},
      {"the output is the file on standard input", "cp in.wav copy.wav",
       {"render", "-", "@copy.wav", "--no-dsp"}, 1, "it is the input on standard input",
       {{"copy.wav", Expect::kept}}, false, {}, "<copy.wav >/dev/null"},
      {"stats' figures appended to its input", "", {"stats", "@in.wav"}, 1,
       "it is the input", {{"in.wav", Expect::kept}}, false, {}, "</dev/null >>in.wav"},
      {"stats' curve on /dev/stdout, open on a file, takes the figures' place", "",
       {"stats", "@in.wav", "--curve", "/dev/stdout"}, 0, "", {{"curve.csv", Expect::curve}},
       false, {}, "</dev/null >curve.csv 2>figures.txt"},
      {"/dev/stdout naming a pipe is written to it", "",
       {"render", "@in.wav", "/dev/stdout", "--no-dsp"}, 0, "",
       {{"piped.wav", Expect::copyOfInput}}, false, {}, "</dev/null | cat >piped.wav"},
      {"/proc/self/fd/1 naming a pipe is written to it", "",
       {"render", "@in.wav", "/proc/self/fd/1", "--no-dsp"}, 0, "",
       {{"piped.wav", Expect::copyOfInput}}, false, {}, "</dev/null | cat >piped.wav"},
      {"/dev/fd/3 naming a pipe is written to it", "",
       {"render", "@in.wav", "/dev/fd/3", "--no-dsp"}, 0, "",
       {{"piped.wav", Expect::copyOfInput}}, false, {},
       "</dev/null 3>&1 >/dev/null | cat >piped.wav"},
      {"/dev/stdout open on a file replaces the file whole", "",
       {"render", "@in.wav", "/dev/stdout", "--no-dsp"}, 0, "", {{"o.wav", Expect::copyOfInput}},
       false, {}, "</dev/null >o.wav"},
      {"/dev/stdout open on the input", "", {"render", "@in.wav", "/dev/stdout", "--no-dsp"}, 1,
       "it is the input", {{"in.wav", Expect::kept}}, false, {}, "</dev/null >>in.wav"},
      {"output is the input through a bindfs view", "mkdir src view && mv in.wav src/song.wav",
       {"render", "@view/song.wav", "@src/song.wav", "--no-dsp"}, 1, "seen through another mount",
       {{"src/song.wav", Expect::kept}}, false, {}, "</dev/null >/dev/null", "bindfs src view",
       "fusermount -u view", "bindfs and /dev/fuse"},
      {"state file and output one new name through a bindfs view", "mkdir src view",
       {"render", "@in.wav", "@view/new.wav", "--state", "@src/new.wav"}, 1,
       "seen through another mount", {{"src/new.wav", Expect::absent}}, false, {},
       "</dev/null >/dev/null", "bindfs src view", "fusermount -u view", "bindfs and /dev/fuse"},
      // The first file made in each of two fresh tmpfs mounts has the same inode number.
      {"two files of one inode number on two tmpfs mounts are two files", "mkdir a b",
       {"render", "@a/in.wav", "@b/o.wav", "--no-dsp"}, 0, "",
       {{"o-after.wav", Expect::copyOfInput}}, false, {}, "</dev/null >/dev/null",
       "mount -t tmpfs none a && mount -t tmpfs none b && cp in.wav a/ && cp st.ini b/o.wav && "
       "[ $(stat -c %i a/in.wav) = $(stat -c %i b/o.wav) ]",
       "cp b/o.wav o-after.wav",
       "a mount namespace of its own (unshare -rm) and tmpfs inode numbers that start alike", true},
      // What goes to standard output reaches it, or the run fails and says why.
      {"stats --json to a full disk", "", {"stats", "@in.wav", "--json"}, 1,
       "cannot write -: no space left on device", {{"in.wav", Expect::kept}}, false, {},
       "</dev/null >/dev/full"},
      {"stats to a full disk", "", {"stats", "@in.wav"}, 1,
       "cannot write -: no space left on device", {{"in.wav", Expect::kept}}, false, {},
       "</dev/null >/dev/full"},
      {"stats --json to a closed pipe", "", {"stats", "@in.wav", "--json"}, 1,
       "cannot write -: broken pipe", {{"in.wav", Expect::kept}}, false, {}, closedPipe},
      {"about to a full disk", "mkdir lib && cp " + shellQuoted(BANDRIDE_LIB) + " lib/",
       {"about", "@lib/" + fs::path(BANDRIDE_LIB).filename().string()}, 1,
       "cannot write -: no space left on device", {}, false, {}, "</dev/null >/dev/full"},
      {"--help to a full disk", "", {"--help"}, 1, "cannot write -: no space left on device", {},
       false, {}, "</dev/null >/dev/full"},
      {"--help to a closed pipe", "", {"render", "--help"}, 1, "cannot write -: broken pipe", {},
       false, {}, closedPipe},
  };
  writeFile(folder + "/probe.wav", musicWav(0.5, 0.25));
  const std::vector<uint8_t> inputAudio = wavDataOf(folder + "/probe.wav");
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string where = caseFolder(index++);
    if (c.refusedUser && !refusedUserRunsPlivox(where)) {
      printf("case '%s' left out: the user nobody cannot run %s from its folder\n", c.name,
             PLIVOX_EXE);
      continue;
    }
    if (c.refusedUser) {
      fs::permissions(where, fs::perms::all);
      fs::permissions(where + "/tmp", fs::perms::all);
    }
    if (!c.setup.empty()) {
      ASSERT_EQ(system(("cd " + shellQuoted(where) + " && " + c.setup).c_str()), 0);
    }
    std::map<std::string, std::pair<std::vector<uint8_t>, fs::perms>> before;
    for (const auto& file : c.files)
      if (fs::exists(fs::symlink_status(where + "/" + file.first)))
        before[file.first] = {readFile(where + "/" + file.first),
                              fs::status(where + "/" + file.first).permissions()};

    HostRun outcome = runCase(c, where);
    if (*c.needs && outcome.exitCode == 77) {
      printf("case '%s' left out: it needs %s\n", c.name, c.needs);
      continue;
    }
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.errorText;
    if (*c.message) {
      EXPECT_EQ(lineCount(outcome.errorText), 1) << outcome.errorText;
      EXPECT_NE(outcome.errorText.find(c.message), std::string::npos) << outcome.errorText;
    }
    for (const auto& [name, expect] : c.files) {
      SCOPED_TRACE(name);
      const std::string path = where + "/" + name;
      switch (expect) {
        case Expect::kept:
          ASSERT_TRUE(before.count(name));
          EXPECT_TRUE(readFile(path) == before[name].first) << "changed";
          EXPECT_EQ(fs::status(path).permissions(), before[name].second);
          break;
        case Expect::absent: EXPECT_FALSE(fs::exists(fs::symlink_status(path))); break;
        case Expect::copyOfInput:
          EXPECT_EQ(firstDifference(wavDataOf(path), inputAudio), -1);
          if (before.count(name)) {
            EXPECT_EQ(fs::status(path).permissions(), before[name].second);
          }
          break;
        case Expect::wholeAudio: EXPECT_EQ(wavDataOf(path).size(), inputAudio.size()); break;
        case Expect::newState: {
          std::map<std::string, std::string> gains = iniSection(path, levellerSection);
          for (const char* key : {"GainA1", "GainA2", "GainA3"})
            EXPECT_EQ(gains.count(key), 1u) << key;
          break;
        }
        case Expect::stillLink: EXPECT_TRUE(fs::is_symlink(path)); break;
        case Expect::curve: {
          EXPECT_EQ(readText(path).rfind("time_s,", 0), 0u);
          EXPECT_NE(readText(where + "/figures.txt").find("dBFS"), std::string::npos);
          break;
        }
      }
    }
    EXPECT_EQ(leftovers(where), std::vector<std::string>{});
    fs::permissions(where, fs::perms::owner_all, fs::perm_options::add);
    if (fs::exists(where + "/rodir")) fs::permissions(where + "/rodir", fs::perms::owner_all, fs::perm_options::add);
  }
}

// The rule for a view that gives a file a device number of its own (bindfs), fed the records
// such mounts give, so that it is tested where no FUSE mount can be made.
TEST(FileIdentity, AViewIsTheSameFileAndEqualInodesElsewhereAreNot) {
  const FileStamp file = {FileStamp::regular, 64768, 1234, 88244, 1798740000, 123456789};
  auto with = [&](auto change) {
    FileStamp changed = file;
    change(changed);
    return changed;
  };
  const FileStamp pipe = with([](FileStamp& s) { s.kind = FileStamp::other; });
  struct Case {
    const char* name;
    FileStamp a, b;
    Sameness expected;
  } const cases[] = {
      {"the same record", file, file, Sameness::same},
      {"a view: another device, all else equal", file, with([](FileStamp& s) { s.device = 44; }),
       Sameness::sameThroughView},
      {"another device and size", file, with([](FileStamp& s) { s.device = 44; s.size = 59; }),
       Sameness::different},
      {"another device, the mtime a nanosecond apart", file,
       with([](FileStamp& s) { s.device = 44; s.modifiedNanoseconds += 1; }), Sameness::different},
      {"another device and kind", file,
       with([](FileStamp& s) { s.device = 44; s.kind = FileStamp::folder; }), Sameness::different},
      {"another device and inode", file,
       with([](FileStamp& s) { s.device = 44; s.index = 99; }), Sameness::different},
      {"two pipes of one inode number on two devices", pipe,
       with([](FileStamp& s) { s.device = 44; s.kind = FileStamp::other; }), Sameness::different},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compareStamps(c.a, c.b), c.expected);
    EXPECT_EQ(compareStamps(c.b, c.a), c.expected);
  }
}
