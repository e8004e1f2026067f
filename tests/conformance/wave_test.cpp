// Conformance of waveOut: header flags through prepare, write, done, reset and unprepare, the
// calls refused while a block is queued, the order and thread of the callbacks, error texts,
// device ids, format queries and the volume word. The same cases run natively against the
// stand-in (device 0 at real time) and under Wine against the real winmm. Under Wine the cases
// that open a device need a sound server: they are skipped outside scripts/with-wine-env.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Generous: a loaded machine under a sanitizer or Wine may be slow; nothing here is timed.
constexpr auto callbackTimeout = std::chrono::seconds(10);
// The queue, volume, callback and format cases open or query this id; the bad-id case takes its
// ids from waveOutGetNumDevs instead.
constexpr UINT testDevice = 0;
// 10 ms of 44.1 kHz 16-bit stereo silence per block keeps the cases quick.
constexpr DWORD blockBytes = 441 * 4;

// The last two fields are derived and must agree with the others: 2 channels * 16 bits / 8 = 4
// bytes a frame, and 44100 * 4 = 176400 bytes a second. Change one field and both have to follow.
WAVEFORMATEX cdFormat() {
  WAVEFORMATEX format = {};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = 44100;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = 44100 * 4;
  return format;
}

struct Message {
  UINT message;
  // Kept as a plain number, so tests can compare it with a header's address without touching the
  // header.
  DWORD_PTR param1;
  DWORD flagsSeen;  // the header's flags when WOM_DONE arrived
  std::thread::id thread;
};

// What the device's callback saw, in order.
struct CallbackLog {
  // Guards messages, which the callback appends to while the test thread may be reading.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Message> messages;

  // Takes no lock itself: waitForDone calls it with the mutex already held, and a std::mutex
  // cannot be locked twice by one thread. Call it without the lock only while no callback can be
  // running.
  int count(UINT message) {
    int n = 0;
    for (const Message& m : messages) n += m.message == message;
    return n;
  }
  // Counts completions since the log was made, not since the call: after three blocks have
  // finished, waiting for one more means passing 4. The count is checked before sleeping, so a
  // callback that came early is not missed. False means that the timeout ran out.
  bool waitForDone(int blocks) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, callbackTimeout, [&] { return count(WOM_DONE) >= blocks; });
  }
  // Returns a copy, so a test can index and keep references into it while later callbacks append
  // to the original.
  std::vector<Message> snapshot() {
    std::lock_guard<std::mutex> guard(mutex);
    return messages;
  }
};

// The instance value is the CallbackLog address given to waveOutOpen, so the log has to outlive
// the open device.
void CALLBACK recordMessage(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                            DWORD_PTR) {
  CallbackLog* log = reinterpret_cast<CallbackLog*>(instance);
  DWORD flags = 0;
  // Only WOM_DONE carries a header in param1. The flags are read before the waiter is woken,
  // because the test thread may then unprepare the header and change them.
  if (message == WOM_DONE) flags = reinterpret_cast<WAVEHDR*>(param1)->dwFlags;
  std::lock_guard<std::mutex> guard(log->mutex);
  log->messages.push_back({message, param1, flags, std::this_thread::get_id()});
  log->changed.notify_all();
}

bool haveSoundEnvironment() {
#ifdef _WIN32
  // Only the presence of the variable counts; its value is not read.
  return getenv("PLIVOX_WINE_ENV") != nullptr;
#else
  return true;
#endif
}

// One block of silence with its header, freshly zeroed as the platform asks.
struct Block {
  std::vector<char> data = std::vector<char>(blockBytes, 0);
  WAVEHDR header = {};
  // The header points into this object's own vector, so a copied Block would still point at the
  // source's samples. The fixture therefore holds its blocks by pointer.
  Block() {
    header.lpData = data.data();
    header.dwBufferLength = blockBytes;
  }
};

// Each test gets its own open device and an empty block list. Tests may leave a block queued or
// the device paused, since TearDown clears both up.
class WaveOutConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here also skips the test body and leaves device null, which TearDown takes as
    // nothing to close.
    if (!haveSoundEnvironment()) GTEST_SKIP() << "no sound server (run under scripts/with-wine-env)";
    WAVEFORMATEX format = cdFormat();
    ASSERT_EQ(MMSYSERR_NOERROR,
              waveOutOpen(&device, testDevice, &format, (DWORD_PTR)recordMessage,
                          (DWORD_PTR)&log, CALLBACK_FUNCTION));
  }
  // The order matters: the reset hands back blocks that are still queued, and until then unprepare
  // and close would answer WAVERR_STILLPLAYING. The unprepare results are ignored because a test
  // may have unprepared its blocks already.
  void TearDown() override {
    if (!device) return;
    waveOutReset(device);
    for (auto& block : blocks) waveOutUnprepareHeader(device, &block->header, sizeof(WAVEHDR));
    EXPECT_EQ(MMSYSERR_NOERROR, waveOutClose(device));
  }
  Block& prepared() {
    blocks.push_back(std::make_unique<Block>());
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_EQ(MMSYSERR_NOERROR, waveOutPrepareHeader(device, &blocks.back()->header, sizeof(WAVEHDR)));
    return *blocks.back();
  }

  HWAVEOUT device = nullptr;
  CallbackLog log;
  // Owned through pointers so that each header keeps its address when the vector grows; the device
  // and the tests hold on to those addresses.
  std::vector<std::unique_ptr<Block>> blocks;
};

TEST_F(WaveOutConformance, HeaderFlagsMoveThroughPrepareWriteDoneAndUnprepare) {
  Block& block = prepared();
  EXPECT_EQ((DWORD)WHDR_PREPARED, block.header.dwFlags);

  // A paused device keeps what is written: the block stays queued until restart.
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutPause(device));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(device, &block.header, sizeof(WAVEHDR)));
  // Readable without a race only because of the pause: a running device could finish the 10 ms
  // block first and set done.
  EXPECT_EQ((DWORD)(WHDR_PREPARED | WHDR_INQUEUE), block.header.dwFlags);
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutRestart(device));

  ASSERT_TRUE(log.waitForDone(1));
  std::vector<Message> messages = log.snapshot();
  // With a single block written, the log holds WOM_OPEN and then WOM_DONE, so the last entry is
  // the completion.
  const Message& done = messages.back();
  EXPECT_EQ((DWORD_PTR)&block.header, done.param1);
  // Done is set and queued cleared before the callback runs.
  EXPECT_EQ((DWORD)(WHDR_PREPARED | WHDR_DONE), done.flagsSeen);
  EXPECT_EQ((DWORD)(WHDR_PREPARED | WHDR_DONE), block.header.dwFlags);

  ASSERT_EQ(MMSYSERR_NOERROR, waveOutUnprepareHeader(device, &block.header, sizeof(WAVEHDR)));
  // Only the prepared bit is checked; whether done survives an unprepare is left open.
  EXPECT_EQ(0u, block.header.dwFlags & WHDR_PREPARED);
  // A header is written again after a fresh prepare, which clears the old done.
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutPrepareHeader(device, &block.header, sizeof(WAVEHDR)));
  EXPECT_EQ((DWORD)WHDR_PREPARED, block.header.dwFlags);
}

TEST_F(WaveOutConformance, CallsOnAQueuedOrUnpreparedBlockAreRefused) {
  // Stays out of the fixture's list: it is never prepared, so TearDown has nothing to undo for it.
  Block unprepared;
  EXPECT_EQ((MMRESULT)WAVERR_UNPREPARED, waveOutWrite(device, &unprepared.header, sizeof(WAVEHDR)));
  EXPECT_EQ(0u, unprepared.header.dwFlags);

  Block& queued = prepared();
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutPause(device));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(device, &queued.header, sizeof(WAVEHDR)));
  EXPECT_EQ((MMRESULT)WAVERR_STILLPLAYING, waveOutWrite(device, &queued.header, sizeof(WAVEHDR)));
  EXPECT_EQ((MMRESULT)WAVERR_STILLPLAYING, waveOutUnprepareHeader(device, &queued.header, sizeof(WAVEHDR)));
  // A prepare of a queued header changes nothing; no refusal moved the block.
  EXPECT_EQ(MMSYSERR_NOERROR, waveOutPrepareHeader(device, &queued.header, sizeof(WAVEHDR)));
  EXPECT_EQ((DWORD)(WHDR_PREPARED | WHDR_INQUEUE), queued.header.dwFlags);
}

TEST_F(WaveOutConformance, CloseWithABlockQueuedIsRefused) {
  Block& queued = prepared();
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutPause(device));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(device, &queued.header, sizeof(WAVEHDR)));
  // The result is kept because a successful close ends the handle, and device must then be cleared
  // before TearDown would use it again.
  const MMRESULT closed = waveOutClose(device);
#ifdef _WIN32
  if (closed == MMSYSERR_NOERROR) {
    // Wine's winmm closes anyway (the block stays marked queued); Windows refuses.
    device = nullptr;
    GTEST_SKIP() << "this winmm closes a device with blocks queued";
  }
#endif
  // After a refusal the device is still open, and TearDown goes on to check that it closes once
  // the block is reset.
  EXPECT_EQ((MMRESULT)WAVERR_STILLPLAYING, closed);
  EXPECT_EQ((DWORD)(WHDR_PREPARED | WHDR_INQUEUE), queued.header.dwFlags);
}

TEST_F(WaveOutConformance, ResetMarksQueuedBlocksDoneInOrderBeforeReturningAndEndsThePause) {
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutPause(device));
  for (int i = 0; i < 3; ++i) {
    Block& block = prepared();
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(device, &block.header, sizeof(WAVEHDR)));
  }
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutReset(device));

  // Every callback has run by the time reset returns: a player may count its completions
  // and unprepare at once.
  std::vector<Message> messages = log.snapshot();
  // The log also holds WOM_OPEN, so completions are picked out. There is no waitForDone before
  // this, as a wait would hide a callback that came after reset returned.
  std::vector<DWORD_PTR> done;
  for (const Message& m : messages)
    if (m.message == WOM_DONE) done.push_back(m.param1);
  ASSERT_EQ(3u, done.size());
  // prepared() appends, so blocks[i] is the i-th block written and must be the i-th reported.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ((DWORD_PTR)&blocks[i]->header, done[i]) << "block " << i;
    EXPECT_EQ((DWORD)(WHDR_PREPARED | WHDR_DONE), blocks[i]->header.dwFlags) << "block " << i;
    EXPECT_EQ(MMSYSERR_NOERROR, waveOutUnprepareHeader(device, &blocks[i]->header, sizeof(WAVEHDR)));
  }

  // The reset also ended the pause: the next block plays without a restart.
  Block& next = prepared();
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(device, &next.header, sizeof(WAVEHDR)));
  EXPECT_TRUE(log.waitForDone(4));
}

TEST_F(WaveOutConformance, VolumeWordRoundTrips) {
  for (DWORD volume : {0xFFFFFFFFu, 0x00000000u, 0xFFFF0000u, 0x0000FFFFu}) {
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutSetVolume(device, volume));
    // Starts as a value that is not among those tested, so a call that succeeds without storing
    // anything fails the comparison.
    DWORD read = 0x12345678;
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetVolume(device, &read));
    EXPECT_EQ(volume, read) << std::hex << volume;
  }
}

// Works without the fixture because the log must be examined after the close, which the fixture
// leaves to TearDown.
TEST(WaveOutCallbacks, ArriveInOrderFromAnotherThreadAndBeforeTheirCallsReturn) {
  if (!haveSoundEnvironment()) GTEST_SKIP() << "no sound server (run under scripts/with-wine-env)";
  CallbackLog log;
  WAVEFORMATEX format = cdFormat();
  HWAVEOUT device = nullptr;
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutOpen(&device, testDevice, &format, (DWORD_PTR)recordMessage,
                                          (DWORD_PTR)&log, CALLBACK_FUNCTION));
  EXPECT_EQ(1, log.count(WOM_OPEN)) << "WOM_OPEN arrives before waveOutOpen returns";

  Block block;
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutPrepareHeader(device, &block.header, sizeof(WAVEHDR)));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(device, &block.header, sizeof(WAVEHDR)));
  ASSERT_TRUE(log.waitForDone(1));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutUnprepareHeader(device, &block.header, sizeof(WAVEHDR)));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutClose(device));

  std::vector<Message> messages = log.snapshot();
  // Exactly open, done and close. The size is asserted first because the entries are then indexed.
  ASSERT_EQ(3u, messages.size()) << "WOM_CLOSE arrives before waveOutClose returns";
  EXPECT_EQ((UINT)WOM_OPEN, messages[0].message);
  EXPECT_EQ((UINT)WOM_DONE, messages[1].message);
  EXPECT_EQ((UINT)WOM_CLOSE, messages[2].message);
  EXPECT_NE(std::this_thread::get_id(), messages[1].thread) << "WOM_DONE on the caller's thread";
}

TEST(WaveOutDevices, BadDeviceIdsAreRefused) {
  // Valid ids run from 0 to count - 1, so count is the first bad one. This holds with no devices
  // too, so the case needs no sound server.
  const UINT count = waveOutGetNumDevs();
  WAVEOUTCAPSA caps;
  EXPECT_EQ((MMRESULT)MMSYSERR_BADDEVICEID, waveOutGetDevCapsA(count, &caps, sizeof caps));
  EXPECT_EQ((MMRESULT)MMSYSERR_BADDEVICEID, waveOutGetDevCapsA(count + 7, &caps, sizeof caps));
  WAVEFORMATEX format = cdFormat();
  HWAVEOUT device = nullptr;
  EXPECT_EQ((MMRESULT)MMSYSERR_BADDEVICEID,
            waveOutOpen(&device, count, &format, 0, 0, CALLBACK_NULL));
  EXPECT_EQ((MMRESULT)MMSYSERR_BADDEVICEID,
            waveOutOpen(nullptr, count, &format, 0, 0, WAVE_FORMAT_QUERY));
}

TEST(WaveOutDevices, CapabilitiesOfADeviceAndOfTheMapper) {
  if (!haveSoundEnvironment()) GTEST_SKIP() << "no sound server (run under scripts/with-wine-env)";
  ASSERT_GE(waveOutGetNumDevs(), 1u);
  for (UINT_PTR id : {(UINT_PTR)testDevice, (UINT_PTR)WAVE_MAPPER}) {
    WAVEOUTCAPSA caps;
    // Filled with non-zero bytes so that a name stored without its NUL is noticed: strnlen then
    // stops at MAXPNAMELEN and the check below fails.
    memset(&caps, 0xAB, sizeof caps);
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetDevCapsA(id, &caps, sizeof caps)) << id;
    const size_t nameLength = strnlen(caps.szPname, MAXPNAMELEN);
    EXPECT_GT(nameLength, 0u) << id;
    EXPECT_LT(nameLength, (size_t)MAXPNAMELEN) << "name not terminated";
    EXPECT_GE(caps.wChannels, 1) << id;
  }
}

// blockAlign is channels * bits / 8 and bytesPerSecond is rate * blockAlign; for 48 kHz stereo
// 24-bit that is 6 and 288000.
struct FormatCase {
  const char* what;
  WORD tag, channels, bits, blockAlign;
  DWORD rate, bytesPerSecond;
  MMRESULT expected;
};

TEST(WaveOutDevices, FormatQueryAcceptsPcmAndRefusesAnUnknownFormat) {
  if (!haveSoundEnvironment()) GTEST_SKIP() << "no sound server (run under scripts/with-wine-env)";
  // The last row equals the CD row except for its tag, so only the tag can cause the refusal.
  const FormatCase cases[] = {
      {"CD audio", WAVE_FORMAT_PCM, 2, 16, 4, 44100, 176400, MMSYSERR_NOERROR},
      {"8 kHz mono 8-bit", WAVE_FORMAT_PCM, 1, 8, 1, 8000, 8000, MMSYSERR_NOERROR},
      {"48 kHz stereo 24-bit", WAVE_FORMAT_PCM, 2, 24, 6, 48000, 288000, MMSYSERR_NOERROR},
      {"unknown format tag", 0x1234, 2, 16, 4, 44100, 176400, WAVERR_BADFORMAT},
  };
  for (const FormatCase& c : cases) {
    WAVEFORMATEX format = {};
    format.wFormatTag = c.tag;
    format.nChannels = c.channels;
    format.nSamplesPerSec = c.rate;
    format.nAvgBytesPerSec = c.bytesPerSecond;
    format.nBlockAlign = c.blockAlign;
    format.wBitsPerSample = c.bits;
    // A marker and not a real handle: it is only compared afterwards, never used or closed.
    HWAVEOUT untouched = (HWAVEOUT)0x1234;
    EXPECT_EQ(c.expected, waveOutOpen(&untouched, testDevice, &format, 0, 0, WAVE_FORMAT_QUERY))
        << c.what;
    EXPECT_EQ((HWAVEOUT)0x1234, untouched) << c.what << ": a query opens nothing";
  }
}

TEST(WaveOutErrorText, KnownCodesHaveTextsAndUnknownOnesAreRefused) {
  // The order matters: the MMSYSERR codes from 0 to 11 come first and in sequence, so texts can be
  // indexed by code below. Add new codes at the end.
  const MMRESULT known[] = {MMSYSERR_NOERROR,     MMSYSERR_ERROR,       MMSYSERR_BADDEVICEID,
                            MMSYSERR_NOTENABLED,  MMSYSERR_ALLOCATED,   MMSYSERR_INVALHANDLE,
                            MMSYSERR_NODRIVER,    MMSYSERR_NOMEM,       MMSYSERR_NOTSUPPORTED,
                            MMSYSERR_BADERRNUM,   MMSYSERR_INVALFLAG,   MMSYSERR_INVALPARAM,
                            WAVERR_BADFORMAT,     WAVERR_STILLPLAYING,  WAVERR_UNPREPARED,
                            WAVERR_SYNC};
  std::vector<std::string> texts;
  for (MMRESULT code : known) {
    char text[MAXERRORLENGTH] = "";
    EXPECT_EQ(MMSYSERR_NOERROR, waveOutGetErrorTextA(code, text, sizeof text)) << code;
    EXPECT_GT(strlen(text), 0u) << code;
    texts.push_back(text);
  }
  EXPECT_NE(texts[MMSYSERR_ALLOCATED], texts[MMSYSERR_BADDEVICEID]);

  // 31 and 36 lie just outside the WAVERR codes, which run from 32 to 35.
  for (MMRESULT unknown : {(MMRESULT)31, (MMRESULT)36, (MMRESULT)9999}) {
    char text[MAXERRORLENGTH] = "untouched";
    EXPECT_EQ((MMRESULT)MMSYSERR_BADERRNUM, waveOutGetErrorTextA(unknown, text, sizeof text))
        << unknown;
    EXPECT_STREQ("untouched", text);
  }
  char text[4] = "abc";
  EXPECT_EQ((MMRESULT)MMSYSERR_INVALPARAM, waveOutGetErrorTextA(MMSYSERR_ERROR, nullptr, 4));
  EXPECT_EQ(MMSYSERR_NOERROR, waveOutGetErrorTextA(MMSYSERR_ERROR, text, 0));
  EXPECT_STREQ("abc", text) << "a zero size writes nothing";

  // A short buffer gets the start of the text, terminated.
  char shortText[8];
  memset(shortText, 'x', sizeof shortText);
  EXPECT_EQ(MMSYSERR_NOERROR, waveOutGetErrorTextA(MMSYSERR_ALLOCATED, shortText, sizeof shortText));
  // Eight bytes hold seven characters and the NUL, hence the prefix of 7 from the full text read
  // earlier.
  EXPECT_EQ(texts[MMSYSERR_ALLOCATED].substr(0, 7), std::string(shortText));
}

}  // namespace
