// How the stand-in replaces a profile file: whole, through a temporary file beside it that is
// gone afterwards, through a symbolic link to the file it names, keeping the file's mode, and
// taking '\' as a folder separator as Win32 callers write it; in a host's scratch folder
// (not flushed) to the same file.
#include <gtest/gtest.h>

#include <windows.h>
#include <winsim_profile.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Checks what WritePrivateProfileStringA leaves on disk, with a fresh folder under /tmp for each
// test. The base fixture makes the folder, lists and reads its files, and finally empties and
// removes it; the derived one runs its test twice, with the folder registered as scratch and
// without. The tests write keys through the Win32 call, then compare raw bytes, the directory
// listing, the mode and what the Win32 readers return.
class ProfileFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/winsim-profile-XXXXXX";
    // mkdtemp overwrites the X's in place, so the pattern has to be a writable array and holds the
    // real name afterwards.
    ASSERT_TRUE(mkdtemp(pattern));
    folder = pattern;
  }
  void TearDown() override {
    // rmdir takes only an empty folder, so the files go first. unlink removes a link itself, not
    // its target, so the order of names does not matter.
    for (const auto& name : entries()) unlink((folder + "/" + name).c_str());
    rmdir(folder.c_str());
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    // If opendir failed, the condition is null at once and the list comes back empty.
    while (dirent* entry = dir ? readdir(dir) : nullptr) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    if (dir) closedir(dir);
    return names;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string folder;
};

// true: the folder is the host's scratch folder.
class ProfileFolderKinds : public ProfileFolder, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ProfileFolder::SetUp();
    // Has to follow the base SetUp, which gives the folder its name.
    if (GetParam()) winsimSetScratchFolder(folder.c_str());
  }
  void TearDown() override {
    // The setting lives outside the fixture and would otherwise reach later tests.
    winsimSetScratchFolder(nullptr);
    ProfileFolder::TearDown();
  }
};

TEST_P(ProfileFolderKinds, LeavesOnlyTheFileBehindAndKeepsItsMode) {
  std::string ini = folder + "/settings.ini";
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "1", ini.c_str()));
  ASSERT_EQ(0, chmod(ini.c_str(), 0640));
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "2", ini.c_str()));
  EXPECT_EQ(std::vector<std::string>{"settings.ini"}, entries()) << "no temporary file is left";
  struct stat info;
  ASSERT_EQ(0, stat(ini.c_str(), &info));
  EXPECT_EQ(0640u, info.st_mode & 0777);
  EXPECT_EQ("[S]\r\nk=2\r\n", read("settings.ini"));
  ASSERT_TRUE(WritePrivateProfileStringA("T", "k", "3", ini.c_str()));
  char value[8] = "";
  GetPrivateProfileStringA("S", "k", "", value, sizeof value, ini.c_str());
  EXPECT_STREQ("2", value);
  EXPECT_EQ("[S]\r\nk=2\r\n[T]\r\nk=3\r\n", read("settings.ini"));
}

INSTANTIATE_TEST_SUITE_P(PlainAndScratch, ProfileFolderKinds, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Scratch" : "Plain");
                         });

TEST_F(ProfileFolder, WritesThroughALinkAndTakesBackslashes) {
  std::string target = folder + "/real.ini";
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "1", target.c_str()));
  // A relative target is resolved from the link's own folder, so this names the real.ini beside
  // it.
  ASSERT_EQ(0, symlink("real.ini", (folder + "/link.ini").c_str()));
  std::string windowsName = folder + "\\link.ini";
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "2", windowsName.c_str()));
  struct stat info;
  // lstat describes the link itself; stat would follow it and report a regular file.
  ASSERT_EQ(0, lstat((folder + "/link.ini").c_str(), &info));
  EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays a link";
  EXPECT_EQ("[S]\r\nk=2\r\n", read("real.ini"));
  EXPECT_EQ(2u, GetPrivateProfileIntA("S", "k", 0, windowsName.c_str()));
}

}  // namespace
