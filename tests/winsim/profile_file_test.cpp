// How the stand-in replaces a profile file: whole, through a temporary file beside it that is
// gone afterwards, through a symbolic link to the file it names, keeping the file's mode, and
// taking '\' as a folder separator as Win32 callers write it; in a host's scratch folder
// held in memory and written out, to the same bytes, only when the host asks.
#include <gtest/gtest.h>

#include <windows.h>
#include <winsim_profile.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Runs the private-profile calls on real files in a new temporary directory for each test, then
// checks the outcome with POSIX calls and a raw byte read, so that what lies on disk is compared
// apart from what the profile calls report. The scratch tests mark a folder, write while it is
// marked, look at the disk, ask for the write-out and look again. That mark is set by a free call
// and not held by the fixture, so those tests end by clearing it with a null folder.
class ProfileFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/winsim-profile-XXXXXX";
    // mkdtemp fills in the X's in place, so the pattern has to be a writable array and is copied
    // to folder only afterwards.
    ASSERT_TRUE(mkdtemp(pattern));
    folder = pattern;
  }
  void TearDown() override {
    // unlink does not remove directories and rmdir takes only an empty one, so a test that makes a
    // subfolder has to remove it itself.
    for (const auto& name : entries()) unlink((folder + "/" + name).c_str());
    rmdir(folder.c_str());
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    // A folder that cannot be opened gives an empty list. readdir promises no order, so a test
    // expecting several names sorts them first.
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

TEST_F(ProfileFolder, LeavesOnlyTheFileBehindAndKeepsItsMode) {
  std::string ini = folder + "/settings.ini";
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "1", ini.c_str()));
  // 0640 is neither mkstemp's 0600 nor the 0644 of a usual umask, so the later check can tell a
  // kept mode from a default one.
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

TEST_F(ProfileFolder, ScratchFilesReachTheDiskWholeOnlyWhenAskedFor) {
  // fresh is written under a backslash name and read back below with a slash; both spellings have
  // to reach the same held file.
  const std::string ini = folder + "/settings.ini", fresh = folder + "\\fresh.ini";
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "1", ini.c_str()));
  ASSERT_EQ(0, chmod(ini.c_str(), 0640));
  winsimSetScratchFolder(folder.c_str());
  // The blank before the 2 is not kept: the read below gives "2" and the written file holds k=2.
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k", " 2", ini.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("T", "k", "3", ini.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("T", "gone", "4", ini.c_str()));
  // A null value deletes the key, so section T comes out with k=3 alone.
  ASSERT_TRUE(WritePrivateProfileStringA("T", "gone", nullptr, ini.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("F", "k", "5", fresh.c_str()));
  char value[8] = "";
  GetPrivateProfileStringA("S", "k", "", value, sizeof value, ini.c_str());
  EXPECT_STREQ("2", value) << "later calls read what the earlier ones wrote";
  EXPECT_EQ(5u, GetPrivateProfileIntA("F", "k", 0, (folder + "/fresh.ini").c_str()));
  EXPECT_EQ("[S]\r\nk=1\r\n", read("settings.ini")) << "nothing written while held";
  EXPECT_EQ(std::vector<std::string>{"settings.ini"}, entries());

  ASSERT_TRUE(winsimWriteScratchFiles());
  std::vector<std::string> names = entries();
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"fresh.ini", "settings.ini"}), names) << "no temporary file is left";
  EXPECT_EQ("[S]\r\nk=2\r\n[T]\r\nk=3\r\n", read("settings.ini"));
  EXPECT_EQ("[F]\r\nk=5\r\n", read("fresh.ini"));
  struct stat info;
  ASSERT_EQ(0, stat(ini.c_str(), &info));
  EXPECT_EQ(0640u, info.st_mode & 0777);
  // Written out, the file is read from disk again; clearing the mark drops what is held.
  std::ofstream(ini, std::ios::binary) << "[S]\r\nk=6\r\n";
  EXPECT_EQ(6u, GetPrivateProfileIntA("S", "k", 0, ini.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "7", ini.c_str()));
  // The 7 is still only in memory here, so the file's bytes and the next profile read both give 6.
  winsimSetScratchFolder(nullptr);
  EXPECT_EQ("[S]\r\nk=6\r\n", read("settings.ini"));
  EXPECT_EQ(6u, GetPrivateProfileIntA("S", "k", 0, ini.c_str()));
}

TEST_F(ProfileFolder, AScratchFileThatCannotBeWrittenOutIsAFailure) {
  const std::string gone = folder + "/gone";
  ASSERT_EQ(0, mkdir(gone.c_str(), 0700));
  winsimSetScratchFolder(gone.c_str());
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "1", (gone + "/settings.ini").c_str()));
  // rmdir succeeds only on an empty folder, so this also shows that the held write put nothing on
  // disk. With the folder gone, the failure can appear only at the write-out.
  ASSERT_EQ(0, rmdir(gone.c_str()));
  // Cleared first, so that a nonzero code afterwards comes from the failed write-out and not from
  // an earlier call.
  SetLastError(0);
  EXPECT_FALSE(winsimWriteScratchFiles());
  EXPECT_NE(0u, GetLastError());
  EXPECT_TRUE(winsimWriteScratchFiles()) << "nothing is held any more";
  winsimSetScratchFolder(nullptr);
}

TEST_F(ProfileFolder, WritesThroughALinkAndTakesBackslashes) {
  std::string target = folder + "/real.ini";
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "1", target.c_str()));
  // The link holds a bare relative name, which resolves against the link's own folder and not the
  // working directory.
  ASSERT_EQ(0, symlink("real.ini", (folder + "/link.ini").c_str()));
  // To POSIX a backslash is an ordinary character in a name; left unconverted, this would name a
  // file in /tmp beside the test folder.
  std::string windowsName = folder + "\\link.ini";
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "2", windowsName.c_str()));
  struct stat info;
  // lstat looks at the link itself; stat would follow it and report a regular file even with the
  // link intact.
  ASSERT_EQ(0, lstat((folder + "/link.ini").c_str(), &info));
  EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays a link";
  EXPECT_EQ("[S]\r\nk=2\r\n", read("real.ini"));
  EXPECT_EQ(2u, GetPrivateProfileIntA("S", "k", 0, windowsName.c_str()));
}

}  // namespace
