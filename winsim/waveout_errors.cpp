// waveOutGetErrorTextA: the texts of the MMSYSERR_* and WAVERR_* codes, close in meaning to
// the real platform's. Constant data; any thread.
#include <string.h>

#include <mmsystem.h>

namespace {

// Turns a result code into its message by a linear search of a constant table.
// waveOutGetErrorTextA walks errorTexts from the top, copies the text of the first entry whose
// code matches, and reports an unknown code without touching the buffer. There is no shared
// mutable state, so no lock is taken.
struct ErrorText {
  MMRESULT code;
  const char* text;
};

// The codes are distinct, so the order of entries does not matter. A code without an entry here is
// answered with MMSYSERR_BADERRNUM, so a newly returned code needs its own line.
const ErrorText errorTexts[] = {
    {MMSYSERR_NOERROR, "The specified command was carried out."},
    {MMSYSERR_ERROR, "Undefined external error."},
    {MMSYSERR_BADDEVICEID, "A device ID has been used that is out of range for your system."},
    {MMSYSERR_NOTENABLED, "The driver was not enabled."},
    {MMSYSERR_ALLOCATED,
     "The specified device is already in use. Wait until it is free, and then try again."},
    {MMSYSERR_INVALHANDLE, "The specified device handle is invalid."},
    {MMSYSERR_NODRIVER, "There is no driver installed on your system."},
    {MMSYSERR_NOMEM,
     "Not enough memory available for this task. Quit one or more applications to increase "
     "available memory, and then try again."},
    {MMSYSERR_NOTSUPPORTED,
     "This function is not supported. Use the Capabilities function to determine which "
     "functions and messages the driver supports."},
    {MMSYSERR_BADERRNUM, "An error number was specified that is not defined in the system."},
    {MMSYSERR_INVALFLAG, "An invalid flag was passed to a system function."},
    {MMSYSERR_INVALPARAM, "An invalid parameter was passed to a system function."},
    {MMSYSERR_HANDLEBUSY, "The specified object is being used on another thread."},
    {WAVERR_BADFORMAT,
     "The specified format is not supported or cannot be translated. Use the Capabilities "
     "function to determine the supported formats."},
    {WAVERR_STILLPLAYING,
     "Cannot perform this operation while media data is still playing. Reset the device, or "
     "wait until the data is finished playing."},
    {WAVERR_UNPREPARED,
     "The wave header was not prepared. Use the Prepare function to prepare the header, and "
     "then try again."},
    {WAVERR_SYNC,
     "Cannot open the device without using the WAVE_ALLOWSYNC flag. Use the flag, and then "
     "try again."},
};

}  // namespace

MMRESULT WINAPI waveOutGetErrorTextA(MMRESULT error, LPSTR text, UINT size) {
  if (!text) return MMSYSERR_INVALPARAM;
  // Must come before the copy: size is unsigned, so size - 1 would wrap for 0 and the terminator
  // would land outside the buffer. Even an unknown code succeeds here.
  if (size == 0) return MMSYSERR_NOERROR;
  for (const ErrorText& entry : errorTexts) {
    if (entry.code != error) continue;
    // Truncated to the buffer, always terminated, as the platform does.
    const size_t length = strnlen(entry.text, size - 1);
    // With size 10 and MMSYSERR_NOERROR, length is 9: "The speci" is copied and the terminator
    // goes to index 9. With size 1 only the terminator is written.
    memcpy(text, entry.text, length);
    text[length] = '\0';
    return MMSYSERR_NOERROR;
  }
  return MMSYSERR_BADERRNUM;  // the buffer is left as it was
}
