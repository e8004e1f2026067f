// MessageBoxA without a screen: printed to standard error, or recorded for a test to read back
// (winsim_test.h). boxLock guards the recording switch, the answer and the recorded boxes.
#include <windows.h>
#include <winsim_test.h>

#include <mutex>
#include <stdio.h>
#include <string.h>
#include <vector>

namespace {

std::mutex boxLock;
bool recording = false;
int recordedAnswer = IDOK;
std::vector<WinsimMessageBox>& boxes() {
  static auto* recorded = new std::vector<WinsimMessageBox>;
  return *recorded;
}

void copyText(char* to, size_t capacity, const char* from) {
  snprintf(to, capacity, "%s", from ? from : "");
}

}  // namespace

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  {
    std::lock_guard<std::mutex> lock(boxLock);
    if (recording) {
      WinsimMessageBox box;
      box.owner = owner;
      copyText(box.text, sizeof box.text, text);
      copyText(box.caption, sizeof box.caption, caption);
      box.type = type;
      boxes().push_back(box);
      return recordedAnswer;
    }
  }
  // Windows captions a box without a caption "Error".
  fprintf(stderr, "%s: %s\n", caption ? caption : "Error", text ? text : "");
  return IDOK;
}

void winsimRecordMessageBoxes(BOOL enabled, int answer) {
  std::lock_guard<std::mutex> lock(boxLock);
  recording = enabled != FALSE;
  recordedAnswer = answer ? answer : IDOK;  // MessageBoxA answers 0 only when it fails
}

int winsimMessageBoxCount(void) {
  std::lock_guard<std::mutex> lock(boxLock);
  return static_cast<int>(boxes().size());
}

BOOL winsimMessageBoxAt(int index, WinsimMessageBox* box) {
  std::lock_guard<std::mutex> lock(boxLock);
  if (index < 0 || index >= static_cast<int>(boxes().size()) || !box) return FALSE;
  *box = boxes()[static_cast<size_t>(index)];
  return TRUE;
}

void winsimClearMessageBoxes(void) {
  std::lock_guard<std::mutex> lock(boxLock);
  boxes().clear();
}
