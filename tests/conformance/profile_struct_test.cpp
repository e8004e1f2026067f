// Binary profile values: the text that WritePrivateProfileStructA leaves on disk (hex pairs
// and a checksum byte, in a file of CRLF lines), a file that the real platform wrote, and the
// values that GetPrivateProfileStructA must refuse.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdint.h>
#include <string.h>

#include <string>

#include "conformance_support.h"

namespace {

using conformance::readBytes;
using conformance::ScratchFolder;
using conformance::writeBytes;

// The records are not const: the platform's WritePrivateProfileStructA takes a plain pointer.
TEST(ProfileStruct, TextOnDiskIsUppercaseHexWithAByteSumChecksum) {
  ScratchFolder folder;
  std::string ini = folder.file("player.ini");
  BYTE record[5] = {0x01, 0xAB, 0x10, 0x00, 0xFF};  // sum 0x1BB: checksum BB
  ASSERT_TRUE(WritePrivateProfileStructA("Out_mm2", "ConfigStruct2", record, sizeof record, ini.c_str()));
  EXPECT_EQ("[Out_mm2]\r\nConfigStruct2=01AB1000FFBB\r\n", readBytes(ini));

  BYTE back[5] = {};
  ASSERT_TRUE(GetPrivateProfileStructA("out_MM2", "configstruct2", back, sizeof back, ini.c_str()));
  EXPECT_EQ(0, memcmp(record, back, sizeof back));

  // A second value joins the section; rewriting the first keeps its place.
  BYTE zero[1] = {0};
  ASSERT_TRUE(WritePrivateProfileStructA("Out_mm2", "Other", zero, sizeof zero, ini.c_str()));
  BYTE changed[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // sum 0x4FB: checksum FB
  ASSERT_TRUE(WritePrivateProfileStructA("Out_mm2", "ConfigStruct2", changed, sizeof changed, ini.c_str()));
  EXPECT_EQ("[Out_mm2]\r\nConfigStruct2=FFFFFFFFFFFB\r\nOther=0000\r\n", readBytes(ini));
}

TEST(ProfileStruct, ReadsAFileThatThePlatformWrote) {
  std::string ini = conformance::programFolder() + "conformance_fixtures" +
                    (conformance::programFolder().back() == '\\' ? "\\" : "/") + "written_by_platform.ini";
  ASSERT_TRUE(conformance::fileExists(ini)) << ini;
  int32_t words[6] = {};
  ASSERT_TRUE(GetPrivateProfileStructA("Out_mm2", "ConfigStruct2", words, sizeof words, ini.c_str()));
  int32_t expected[6] = {24, 2000, 32768, 8192, -1, 0x01020308};
  EXPECT_EQ(0, memcmp(expected, words, sizeof words));
  BYTE tail[5] = {};
  ASSERT_TRUE(GetPrivateProfileStructA("Out_mm2", "Tail", tail, sizeof tail, ini.c_str()));
  BYTE expectedTail[5] = {0xFF, 0xFE, 0x00, 0x80, 0x7F};
  EXPECT_EQ(0, memcmp(expectedTail, tail, sizeof tail));
  EXPECT_EQ(-5, static_cast<int>(GetPrivateProfileIntA("Marrowvane", "GainA1", 0, ini.c_str())));
  char name[32];
  EXPECT_EQ(9u, GetPrivateProfileStringA("Marrowvane", "Name", "", name, sizeof name, ini.c_str()));
  EXPECT_STREQ("two words", name);

  // Written again by this build, the same values give the same bytes.
  ScratchFolder folder;
  std::string copy = folder.file("again.ini");
  ASSERT_TRUE(WritePrivateProfileStringA("Marrowvane", "Range", "2", copy.c_str()));
  ASSERT_TRUE(WritePrivateProfileStructA("Out_mm2", "ConfigStruct2", expected, sizeof expected, copy.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("Marrowvane", "GainA1", "-5", copy.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("Marrowvane", "Name", "two words", copy.c_str()));
  ASSERT_TRUE(WritePrivateProfileStructA("Out_mm2", "Tail", expectedTail, sizeof expectedTail, copy.c_str()));
  EXPECT_EQ(readBytes(ini), readBytes(copy));
}

TEST(ProfileStruct, RefusesOtherSizesBadDigitsAndDamagedChecksums) {
  ScratchFolder folder;
  std::string ini = folder.file("values.ini");
  writeBytes(ini,
             "[S]\r\nok=01AB10BC\r\nlower=01ab10bc\r\nspaced=  01AB10BC  \r\nstray=01AB10BC0\r\n"
             "damaged=01AB10BD\r\nshort=01AB10\r\nlong=01AB1000BC\r\nnothex=01AG10C2\r\nempty=\r\n");
  struct {
    const char* key;
    bool accepted;
  } const cases[] = {
      {"ok", true},       {"lower", true},   {"spaced", true},
      {"stray", true},  // one digit beyond the checksum is ignored by the platform
      {"damaged", false}, {"short", false},  {"long", false},
      {"nothex", false},  {"empty", false},  {"missing", false},
      {"quoted", false},  // quotes are taken off text values only
  };
  const BYTE expected[3] = {0x01, 0xAB, 0x10};
  writeBytes(ini, readBytes(ini) + "quoted=\"01AB10BC\"\r\n");
  for (const auto& c : cases) {
    BYTE record[3] = {0x55, 0x55, 0x55};
    EXPECT_EQ(c.accepted ? TRUE : FALSE, GetPrivateProfileStructA("S", c.key, record, sizeof record, ini.c_str()))
        << c.key;
    if (c.accepted) {
      EXPECT_EQ(0, memcmp(expected, record, sizeof record)) << c.key;
    }
  }
  // The platform stores the bytes before it compares the checksum, so a caller must read into
  // a scratch record and take it over only when the call succeeds.
  BYTE damaged[3] = {0x55, 0x55, 0x55};
  EXPECT_FALSE(GetPrivateProfileStructA("S", "damaged", damaged, sizeof damaged, ini.c_str()));
  EXPECT_EQ(0, memcmp(expected, damaged, sizeof damaged));

  BYTE two[2] = {0x55, 0x55};
  EXPECT_FALSE(GetPrivateProfileStructA("S", "ok", two, sizeof two, ini.c_str())) << "a struct of another size";
  BYTE record[3];
  EXPECT_FALSE(GetPrivateProfileStructA("S", "ok", record, sizeof record, folder.file("none.ini").c_str()));
}

}  // namespace
