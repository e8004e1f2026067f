// Recorded message boxes: what is stored, the answer, the bounds of the record, and the box
// printed to standard error when recording is off.
#include <gtest/gtest.h>

#include <windows.h>
#include <winsim_test.h>

#include <string>

namespace {

TEST(MessageBoxRecording, StoresEachBoxAndReturnsTheChosenAnswer) {
  winsimClearMessageBoxes();
  winsimRecordMessageBoxes(TRUE, IDCANCEL);
  HWND owner = reinterpret_cast<HWND>(uintptr_t{0x1234});
  EXPECT_EQ(IDCANCEL, MessageBoxA(owner, "Cannot open the device", "Device sink", MB_OK | MB_ICONERROR));
  std::string longText(2000, 't');
  EXPECT_EQ(IDCANCEL, MessageBoxA(NULL, longText.c_str(), NULL, MB_OKCANCEL));
  ASSERT_EQ(2, winsimMessageBoxCount());

  WinsimMessageBox box;
  ASSERT_TRUE(winsimMessageBoxAt(0, &box));
  EXPECT_EQ(owner, box.owner);
  EXPECT_STREQ("Cannot open the device", box.text);
  EXPECT_STREQ("Device sink", box.caption);
  EXPECT_EQ(MB_OK | MB_ICONERROR, box.type);
  ASSERT_TRUE(winsimMessageBoxAt(1, &box));
  EXPECT_EQ(std::string(sizeof box.text - 1, 't'), box.text) << "cut to the record, with its NUL";
  // The second call passed NULL as its caption, which reads back as an empty string.
  EXPECT_STREQ("", box.caption);
  EXPECT_FALSE(winsimMessageBoxAt(2, &box));
  EXPECT_FALSE(winsimMessageBoxAt(-1, &box));

  winsimRecordMessageBoxes(TRUE, 0);
  EXPECT_EQ(IDOK, MessageBoxA(NULL, "x", "y", MB_OK)) << "0 asks for the usual answer";
  winsimClearMessageBoxes();
  EXPECT_EQ(0, winsimMessageBoxCount());
  winsimRecordMessageBoxes(FALSE, IDOK);
}

TEST(MessageBoxRecording, WhenOffTheBoxIsPrintedAndAnsweredOk) {
  winsimClearMessageBoxes();
  testing::internal::CaptureStderr();
  EXPECT_EQ(IDOK, MessageBoxA(NULL, "Buffer allocation failed", "Device sink", MB_OK));
  EXPECT_EQ("Device sink: Buffer allocation failed\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ(0, winsimMessageBoxCount());
}

}  // namespace
