// wsprintfA: the conversions, flags and widths that callers use, the platform's own quirks
// where they decide a layout, and the 1024-byte cap.
#include <gtest/gtest.h>

#include <windows.h>

#include <string.h>

#include <string>

namespace {

// The result is the length of the text written, without its NUL.
#define EXPECT_FORMATS(expected, ...)                     \
  do {                                                    \
    char out[1100];                                       \
    int length = wsprintfA(out, __VA_ARGS__);             \
    EXPECT_STREQ(expected, out);                          \
    EXPECT_EQ(static_cast<int>(strlen(expected)), length); \
  } while (0)

TEST(Wsprintf, FormatsTheWindowsSubset) {
  EXPECT_FORMATS("42   |-0042|0xff|0XFF|he|   ab|ab   |z|4000000000|-7|%",
                 "%-5d|%05d|%#x|%#X|%.2s|%5s|%-5s|%c|%lu|%ld|%%", 42, -42, 255, 255, "hello", "ab",
                 "ab", 'z', 4000000000u, -7L);
  // precision of numbers is a least digit count; width counts the sign but not the "0x"
  EXPECT_FORMATS("005|  005|00000012|-00000000123|0xff    |    0X0",
                 "%.3d|%5.3d|%08.3d|%012d|%-#6x|%#5X", 5, 5, 12, -123, 255, 0);
  // "h" changes nothing, ".0" is no limit, NULL strings print as "(null)", '0' pads no string
  EXPECT_FORMATS("70000|11170|abc|(null)|   ab|4294967295|  q|-9", "%hd|%hx|%.0s|%s|%05s|%u|%3c|%i",
                 70000, 70000, "abc", (char*)NULL, "ab", 0xFFFFFFFFu, 'q', -9);
  // An unknown type is copied and takes no argument; a '%' at the very end is dropped.
  EXPECT_FORMATS("+d|5", "%+d|%d%", 5);
}

TEST(Wsprintf, OutputStopsAt1023CharactersAndANul) {
  std::string longText(1500, 'a');
  char out[1100];
  memset(out, 'x', sizeof out);
  int length = wsprintfA(out, "%s", longText.c_str());
  EXPECT_EQ(std::string(1023, 'a'), std::string(out));
  EXPECT_EQ('x', out[1024]) << "wrote past the 1024-byte cap";
  // The platform answers 1024 for a text that fills the buffer, not the 1023 characters kept,
  // whether it was cut or fitted exactly.
  EXPECT_EQ(1024, length);
  memset(out, 'x', sizeof out);
  EXPECT_EQ(1024, wsprintfA(out, "%s", longText.substr(0, 1023).c_str()));
  EXPECT_EQ('\0', out[1023]);
  EXPECT_EQ(1022, wsprintfA(out, "%s", longText.substr(0, 1022).c_str()));
}

}  // namespace
