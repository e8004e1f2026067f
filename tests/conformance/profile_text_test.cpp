// Text profile values: how GetPrivateProfileIntA reads odd values, how GetPrivateProfileStringA
// falls back and cuts, and what WritePrivateProfileStringA does to a file: creating it and its
// section, replacing a key in place, keeping everything else, deleting keys and sections, and
// writing the file back in the platform's tidy form.
#include <gtest/gtest.h>

#include <windows.h>

#include <string.h>

#include <string>

#include "conformance_support.h"

namespace {

using conformance::readBytes;
using conformance::ScratchFolder;
using conformance::writeBytes;

TEST(ProfileInt, ReadsOddValuesAsThePlatformDoes) {
  ScratchFolder folder;
  std::string ini = folder.file("values.ini");
  struct {
    const char* text;
    int expected;  // with 77 as the default
  } const cases[] = {
      {" 12 ", 12},          {"-3", -3},           {"+5", 5},
      {"12abc", 12},         {"abc", 0},           {"", 77},  // an empty value gives the default
      {"0x10", 16},          {"-0x10", -16},       {"0X10", 0},  // only a lower-case prefix
      {"0xFFFFFFFF", -1},    {"0o17", 15},         {"0b101", 5},
      {"010", 10},           {"0x", 0},            {"+-3", 0},
      {"- 4", 0},            {"1 2", 1},           {"\"42\"", 42},
      {"'5'", 5},            {"\"7", 0},           {"\t7", 7},
      // 32-bit arithmetic that wraps
      {"2147483647", 2147483647}, {"2147483648", INT32_MIN}, {"4294967296", 0},
      {"99999999999", 1215752191}, {"-2147483649", 2147483647},
  };
  std::string text = "[Numbers]\r\n";
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    text += "k" + std::to_string(i) + "=" + cases[i].text + "\r\n";
  }
  writeBytes(ini, text);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    std::string key = "K" + std::to_string(i);
    EXPECT_EQ(cases[i].expected, static_cast<int>(GetPrivateProfileIntA("numbers", key.c_str(), 77, ini.c_str())))
        << "value \"" << cases[i].text << "\"";
  }
  EXPECT_EQ(-5, static_cast<int>(GetPrivateProfileIntA("Numbers", "missing", -5, ini.c_str())));
  EXPECT_EQ(-5, static_cast<int>(GetPrivateProfileIntA("Missing", "k0", -5, ini.c_str())));
  EXPECT_EQ(-5, static_cast<int>(GetPrivateProfileIntA("Numbers", "k0", -5, folder.file("none.ini").c_str())));
}

TEST(ProfileString, FallsBackCutsAndUnquotes) {
  ScratchFolder folder;
  std::string ini = folder.file("text.ini");
  writeBytes(ini, "[S]\r\nplain =  two words  \r\nquoted=\"  kept  \"\r\nbare\r\n");
  char out[64];
  EXPECT_EQ(9u, GetPrivateProfileStringA("s", "PLAIN", "d", out, sizeof out, ini.c_str()));
  EXPECT_STREQ("two words", out);
  EXPECT_EQ(8u, GetPrivateProfileStringA("S", "quoted", "d", out, sizeof out, ini.c_str()));
  EXPECT_STREQ("  kept  ", out);
  // A line without '=' is no key; the default loses its trailing blanks.
  EXPECT_EQ(3u, GetPrivateProfileStringA("S", "bare", "def  ", out, sizeof out, ini.c_str()));
  EXPECT_STREQ("def", out);
  EXPECT_EQ(0u, GetPrivateProfileStringA("S", "missing", NULL, out, sizeof out, ini.c_str()));
  EXPECT_STREQ("", out);
  EXPECT_EQ(3u, GetPrivateProfileStringA("S", "plain", "d", out, 4, ini.c_str()));
  EXPECT_STREQ("two", out);
}

TEST(ProfileString, ListsSectionsAndTheKeysOfASection) {
  ScratchFolder folder;
  std::string ini = folder.file("list.ini");
  writeBytes(ini, "[A]\r\none=1\r\n; note\r\nbare\r\ntwo = 2\r\n[b]\r\nx=1\r\n[a]\r\nthree=3\r\n");
  char out[64];
  // Each name ends in a NUL and the list in one more; the count leaves out that last one.
  DWORD length = GetPrivateProfileStringA(NULL, NULL, "d", out, sizeof out, ini.c_str());
  EXPECT_EQ(std::string("A\0b\0a\0", 6), std::string(out, length));
  EXPECT_EQ('\0', out[length]);
  // Only lines with '=' are keys, and only the first section of a name is read.
  length = GetPrivateProfileStringA("a", NULL, "d", out, sizeof out, ini.c_str());
  EXPECT_EQ(std::string("one\0two\0", 8), std::string(out, length));
  EXPECT_EQ('\0', out[length]);
  // A section that is not there gives the default, as a key that is not there does.
  length = GetPrivateProfileStringA("missing", NULL, "d", out, sizeof out, ini.c_str());
  EXPECT_EQ(1u, length);
  EXPECT_STREQ("d", out);
  std::string none = folder.file("none.ini");
  length = GetPrivateProfileStringA("missing", NULL, "d", out, sizeof out, none.c_str());
  EXPECT_EQ(1u, length);
  EXPECT_STREQ("d", out);
  // A list cut short counts size - 2 and ends in a NUL there, also where the names before the
  // cut fill the buffer to its last byte; nothing lands past the buffer. (The stand-in also
  // writes a second NUL into the last byte, as the documentation says; Wine leaves that byte.)
  for (DWORD size : {4u, 5u, 6u}) {
    SCOPED_TRACE(size);
    memset(out, 'x', sizeof out);
    length = GetPrivateProfileStringA(NULL, NULL, "d", out, size, ini.c_str());
    EXPECT_EQ(size - 2, length);
    EXPECT_EQ('\0', out[size - 2]);
    EXPECT_EQ('x', out[size]);
  }
  // ...but the list of sections of a missing file is just empty.
  length = GetPrivateProfileStringA(NULL, NULL, "d", out, sizeof out, none.c_str());
  EXPECT_EQ(0u, length);
  EXPECT_STREQ("", out);
}

TEST(ProfileString, WritingCreatesReplacesKeepsAndDeletes) {
  ScratchFolder folder;
  std::string ini = folder.file("plugin.ini");
  ASSERT_TRUE(WritePrivateProfileStringA("Marrowvane", "Range", "2", ini.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("Other", "a", "5", ini.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("marrowvane", "Speed", "  4", ini.c_str()));  // leading blanks go
  EXPECT_EQ("[Marrowvane]\r\nRange=2\r\nSpeed=4\r\n[Other]\r\na=5\r\n", readBytes(ini));

  // Replaced in place under the name that the file already has.
  ASSERT_TRUE(WritePrivateProfileStringA("MARROWVANE", "range", "7", ini.c_str()));
  EXPECT_EQ("[Marrowvane]\r\nRange=7\r\nSpeed=4\r\n[Other]\r\na=5\r\n", readBytes(ini));

  ASSERT_TRUE(WritePrivateProfileStringA("Marrowvane", "Range", NULL, ini.c_str()));
  EXPECT_EQ("[Marrowvane]\r\nSpeed=4\r\n[Other]\r\na=5\r\n", readBytes(ini));
  ASSERT_TRUE(WritePrivateProfileStringA("Marrowvane", "Range", NULL, ini.c_str())) << "deleting a missing key";
  ASSERT_TRUE(WritePrivateProfileStringA("Other", NULL, NULL, ini.c_str()));
  EXPECT_EQ("[Marrowvane]\r\nSpeed=4\r\n", readBytes(ini));

  EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "1", folder.file("no folder\\x.ini").c_str()));
}

TEST(ProfileString, AWriteTidiesTheFileAndKeepsEveryOtherEntry) {
  ScratchFolder folder;
  std::string ini = folder.file("hand.ini");
  writeBytes(ini,
             "top=1\n; a comment\n\n[ Sec ]\n  spaced key  =  v=w  \nno equals\n\n[Next]\nz=1\n"
             "[Sec]\nlater=2\n");
  ASSERT_TRUE(WritePrivateProfileStringA("next", "added", "v", ini.c_str()));
  // Blank lines go, names and values lose their blanks, LF becomes CRLF; a second section of
  // the same name stays, unread.
  EXPECT_EQ("top=1\r\n; a comment\r\n[Sec]\r\nspaced key=v=w\r\nno equals\r\n[Next]\r\nz=1\r\nadded=v\r\n"
            "[Sec]\r\nlater=2\r\n",
            readBytes(ini));
  char out[16];
  EXPECT_EQ(1u, GetPrivateProfileStringA("Sec", "later", "d", out, sizeof out, ini.c_str()));
  EXPECT_STREQ("d", out);

  // Writing a value that is already there leaves the file as it was.
  writeBytes(ini, "[S]\nk=1");
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "1", ini.c_str()));
  EXPECT_EQ("[S]\nk=1", readBytes(ini));
}

}  // namespace

namespace {

struct Writer {
  const std::string* ini;
  char prefix;
};

DWORD WINAPI writeManyKeys(LPVOID parameter) {
  auto* writer = static_cast<Writer*>(parameter);
  for (int i = 0; i < 40; ++i) {
    std::string key = std::string(1, writer->prefix) + std::to_string(i);
    if (!WritePrivateProfileStringA("Shared", key.c_str(), "1", writer->ini->c_str())) return 1;
  }
  return 0;
}

TEST(ProfileString, WritesFromTwoThreadsLoseNoKey) {
  ScratchFolder folder;
  std::string ini = folder.file("shared.ini");
  Writer a{&ini, 'a'}, b{&ini, 'b'};
  HANDLE threads[2] = {CreateThread(NULL, 0, writeManyKeys, &a, 0, NULL),
                       CreateThread(NULL, 0, writeManyKeys, &b, 0, NULL)};
  ASSERT_TRUE(threads[0] && threads[1]);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, threads, TRUE, INFINITE));
  for (HANDLE thread : threads) {
    DWORD code = 1;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(0u, code);
    CloseHandle(thread);
  }
  const char prefixes[] = {'a', 'b'};
  for (char prefix : prefixes) {
    for (int i = 0; i < 40; ++i) {
      std::string key = std::string(1, prefix) + std::to_string(i);
      EXPECT_EQ(1u, GetPrivateProfileIntA("Shared", key.c_str(), 0, ini.c_str())) << key;
    }
  }
}

}  // namespace
