// The stand-in's waveOut hooks: completion on command and at once, pause, the played bytes
// and what reset cuts off, failure injection, the call log, the device set and the formats
// the stand-in accepts.
#include <string.h>

#include <functional>
#include <string>

#include "wave_fixture.h"

namespace {

// Drives the public waveOut calls on the WaveHooks fixture and reads the effects back through
// header flags, recorded deliveries, played bytes and the call log. All tests but one keep
// completion on command, so the queue is exact between two statements; the one that completes at
// once waits for the callbacks instead. Tables drive the failure and format cases, and a row of
// the failure table starts from the state the row before it left. Expected playback is built by
// joining block bytes in the order written.
std::vector<char> concat(std::initializer_list<const Block*> blocks) {
  std::vector<char> all;
  for (const Block* b : blocks) all.insert(all.end(), b->data.begin(), b->data.end());
  return all;
}

TEST_F(WaveHooks, OnCommandFinishesTheOldestBlocksAndReturnsAfterTheirCallbacks) {
  open();
  Block& a = written(400);
  Block& b = written(100);
  Block& c = written(40);
  EXPECT_EQ(3, winsimWaveQueued());
  EXPECT_EQ(540u, winsimWaveQueuedBytes());
  // Writing adds WHDR_INQUEUE to the prepared header. Completion swaps it for WHDR_DONE, while
  // WHDR_PREPARED stays until the header is unprepared.
  EXPECT_EQ((DWORD)(WHDR_PREPARED | WHDR_INQUEUE), a.header.dwFlags);

  // Takes a and b, the oldest two, which leaves c alone with its 40 of the 540 bytes.
  EXPECT_EQ(2, winsimWaveComplete(2));
  // No waiting: the callbacks have returned when the command does.
  EXPECT_EQ((std::vector<WAVEHDR*>{&a.header, &b.header}), deliveries.doneHeaders());
  EXPECT_EQ((DWORD)(WHDR_PREPARED | WHDR_DONE), a.header.dwFlags);
  EXPECT_EQ((DWORD)(WHDR_PREPARED | WHDR_INQUEUE), c.header.dwFlags);
  EXPECT_EQ(1, winsimWaveQueued());
  EXPECT_EQ(40u, winsimWaveQueuedBytes());

  EXPECT_EQ(1, winsimWaveComplete(5)) << "fewer are finished when fewer are queued";
  EXPECT_EQ(0, winsimWaveComplete(1));
  EXPECT_EQ(concat({&a, &b, &c}), played());
}

TEST_F(WaveHooks, APausedDeviceKeepsItsBlocksUntilRestart) {
  open();
  Block& a = written(64);
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutPause(device));
  EXPECT_TRUE(winsimWavePaused());
  // The command finishes nothing while the device is paused: it reports 0 and the block stays
  // queued.
  EXPECT_EQ(0, winsimWaveComplete(1));
  EXPECT_EQ((DWORD)(WHDR_PREPARED | WHDR_INQUEUE), a.header.dwFlags);

  // Pausing twice is harmless; one restart resumes.
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutPause(device));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutRestart(device));
  EXPECT_FALSE(winsimWavePaused());
  EXPECT_EQ(1, winsimWaveComplete(1));
}

TEST_F(WaveHooks, ResetCutsOffQueuedBlocksFromWhatWasPlayedAndEndsThePause) {
  open();
  Block& a = written(300);
  Block& b = written(200);
  Block& c = written(100);
  // Only a is played to its end; b and c are still queued when the reset comes.
  ASSERT_EQ(1, winsimWaveComplete(1));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutPause(device));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutReset(device));

  // A reset reports the cut-off blocks as done too, in queue order, so three headers arrive
  // although only the first 300 of 600 bytes count as played.
  EXPECT_EQ((std::vector<WAVEHDR*>{&a.header, &b.header, &c.header}), deliveries.doneHeaders());
  EXPECT_EQ((DWORD)(WHDR_PREPARED | WHDR_DONE), c.header.dwFlags);
  EXPECT_EQ(0, winsimWaveQueued());
  EXPECT_FALSE(winsimWavePaused()) << "a reset device plays what is written next";
  EXPECT_EQ(a.data, played());

  // The count is the total; a short buffer gets the first bytes.
  char first[10];
  EXPECT_EQ(300u, winsimWavePlayed(first, sizeof first));
  EXPECT_EQ(0, memcmp(first, a.data.data(), sizeof first));
}

TEST_F(WaveHooks, AtOnceFinishesEveryBlockWithoutACommand) {
  winsimWaveSetCompletion(WINSIM_COMPLETE_AT_ONCE);
  open();
  Block& a = written(256);
  Block& b = written(0);  // an empty block completes too
  Block& c = written(128);
  // Blocks complete on another thread here, so the results can be read only after this wait.
  ASSERT_TRUE(deliveries.waitDone(3));
  EXPECT_EQ((std::vector<WAVEHDR*>{&a.header, &b.header, &c.header}), deliveries.doneHeaders());
  EXPECT_EQ(concat({&a, &b, &c}), played());
  EXPECT_NE(std::this_thread::get_id(), deliveries.seen.back().thread);
}

// One row of the failure table: act makes the very call that is told to fail with code. The
// lambdas capture by reference, so they work on the device and block as they are when the row
// runs.
struct InjectedFailure {
  const char* what;
  WinsimWaveCall call;
  MMRESULT code;
  std::function<MMRESULT()> act;
};

TEST_F(WaveHooks, InjectedFailuresReturnTheirCodeAndDoNothing) {
  open();
  Block block(64, 1);
  WAVEOUTCAPSA caps;
  // The order matters: the write row needs the header that the third, successful call of the
  // prepare row has prepared. The later rows need the device still open, so the close row never
  // makes its third call.
  const InjectedFailure cases[] = {
      {"prepare", WINSIM_WAVE_PREPARE, MMSYSERR_NOMEM,
       [&] { return waveOutPrepareHeader(device, &block.header, sizeof(WAVEHDR)); }},
      {"write", WINSIM_WAVE_WRITE, MMSYSERR_ERROR,
       [&] { return waveOutWrite(device, &block.header, sizeof(WAVEHDR)); }},
      {"unprepare", WINSIM_WAVE_UNPREPARE, MMSYSERR_INVALHANDLE,
       [&] { return waveOutUnprepareHeader(device, &block.header, sizeof(WAVEHDR)); }},
      {"close", WINSIM_WAVE_CLOSE, MMSYSERR_ERROR, [&] { return waveOutClose(device); }},
      {"set volume", WINSIM_WAVE_SET_VOLUME, MMSYSERR_NOTSUPPORTED,
       [&] { return waveOutSetVolume(device, 0x12341234); }},
      {"caps", WINSIM_WAVE_GET_CAPS, MMSYSERR_NODRIVER,
       [&] { return waveOutGetDevCapsA(0, &caps, sizeof caps); }},
  };
  for (const InjectedFailure& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken anew for each row, because the successful third calls change the header: it is clear
    // for the first row and prepared for the second.
    const DWORD flagsBefore = block.header.dwFlags;
    winsimWaveFail(c.call, 2, c.code);
    EXPECT_EQ(c.code, c.act());
    EXPECT_EQ(c.code, c.act());
    EXPECT_EQ(flagsBefore, block.header.dwFlags);
    EXPECT_EQ(0, winsimWaveQueued());
    // Both channels at full volume, the value that a refused waveOutSetVolume must leave alone.
    EXPECT_EQ(0xFFFFFFFFu, winsimWaveVolume());
    if (c.call == WINSIM_WAVE_CLOSE) continue;  // the third would really close
    EXPECT_EQ(MMSYSERR_NOERROR, c.act()) << "only the next two calls fail";
    if (c.call == WINSIM_WAVE_WRITE) {
      // The third write really queued the block. Finishing it empties the queue, which the next
      // row expects to find at 0.
      ASSERT_EQ(1, winsimWaveComplete(1));
      ASSERT_EQ(MMSYSERR_NOERROR, waveOutUnprepareHeader(device, &block.header, sizeof(WAVEHDR)));
    }
    // Puts back full volume, since the caps row checks it again after this one set 0x12341234.
    if (c.call == WINSIM_WAVE_SET_VOLUME) waveOutSetVolume(device, 0xFFFFFFFF);
  }
  // The device survived the refused closes.
  EXPECT_EQ(MMSYSERR_NOERROR, waveOutPause(device));
}

TEST_F(WaveHooks, InjectedOpenFailuresGiveNoDeviceAndNoCallback) {
  // One failure for each pass of the loop below, so the open after it is the first to succeed.
  winsimWaveFail(WINSIM_WAVE_OPEN, 2, MMSYSERR_ALLOCATED);
  WAVEFORMATEX format = pcmFormat(2, 16, 44100);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Starts as null so that a handle stored by a refused open would show.
    HWAVEOUT none = nullptr;
    EXPECT_EQ((MMRESULT)MMSYSERR_ALLOCATED,
              waveOutOpen(&none, WAVE_MAPPER, &format, (DWORD_PTR)recordDelivery,
                          (DWORD_PTR)&deliveries, CALLBACK_FUNCTION));
    EXPECT_EQ(nullptr, none);
  }
  EXPECT_TRUE(deliveries.seen.empty());
  open(WAVE_MAPPER);
  // The single message is the one for opening; no block has been written.
  EXPECT_EQ(1u, deliveries.seen.size());
}

TEST_F(WaveHooks, TheLogRecordsEveryCallWithItsDeviceBytesAndResult) {
  open(WAVE_MAPPER);
  // Accounts for two log entries, the prepare and the write.
  Block& a = written(96);
  Block unprepared(32, 9);
  // Refused because the header was never prepared, yet the call is still logged with its bytes and
  // result.
  waveOutWrite(device, &unprepared.header, sizeof(WAVEHDR));
  waveOutSetVolume(device, 0x80004000);
  DWORD volume;
  waveOutGetVolume(device, &volume);
  WAVEOUTCAPSA caps;
  waveOutGetDevCapsA(7, &caps, sizeof caps);
  waveOutPause(device);
  waveOutRestart(device);

  // The device column holds the id given to waveOutOpen, so WAVE_MAPPER stays as it is. The bytes
  // column holds the buffer length for header calls and the requested volume for the volume
  // setter.
  const WinsimWaveLogEntry expected[] = {
      {WINSIM_WAVE_OPEN, WAVE_MAPPER, 0, nullptr, MMSYSERR_NOERROR},
      {WINSIM_WAVE_PREPARE, WAVE_MAPPER, 96, a.data.data(), MMSYSERR_NOERROR},
      {WINSIM_WAVE_WRITE, WAVE_MAPPER, 96, a.data.data(), MMSYSERR_NOERROR},
      {WINSIM_WAVE_WRITE, WAVE_MAPPER, 32, unprepared.data.data(), WAVERR_UNPREPARED},
      {WINSIM_WAVE_SET_VOLUME, WAVE_MAPPER, 0x80004000, nullptr, MMSYSERR_NOERROR},
      {WINSIM_WAVE_GET_VOLUME, WAVE_MAPPER, 0, nullptr, MMSYSERR_NOERROR},
      {WINSIM_WAVE_GET_CAPS, 7, 0, nullptr, MMSYSERR_BADDEVICEID},
      {WINSIM_WAVE_PAUSE, WAVE_MAPPER, 0, nullptr, MMSYSERR_NOERROR},
      {WINSIM_WAVE_RESTART, WAVE_MAPPER, 0, nullptr, MMSYSERR_NOERROR},
  };
  const int count = sizeof expected / sizeof expected[0];
  WinsimWaveLogEntry log[16];
  // Asserted, since the loop below reads that many entries: nine here, within the 16 that log can
  // hold.
  ASSERT_EQ(count, winsimWaveLog(log, 16));
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(expected[i].call, log[i].call);
    EXPECT_EQ(expected[i].deviceId, log[i].deviceId);
    EXPECT_EQ(expected[i].bytes, log[i].bytes);
    EXPECT_EQ(expected[i].data, log[i].data);
    EXPECT_EQ(expected[i].result, log[i].result);
  }
  EXPECT_EQ(0x80004000u, volume);
  EXPECT_EQ(0x80004000u, winsimWaveVolume());

  winsimWaveClearLog();
  EXPECT_EQ(0, winsimWaveLog(nullptr, 0));
  // The block has to finish before it can be unprepared. The command itself adds nothing to the
  // log, so the unprepare is the one entry found below.
  ASSERT_EQ(1, winsimWaveComplete(1));
  waveOutUnprepareHeader(device, &a.header, sizeof(WAVEHDR));
  ASSERT_EQ(1, winsimWaveLog(log, 1));
  EXPECT_EQ(WINSIM_WAVE_UNPREPARE, log[0].call);
}

TEST_F(WaveHooks, TheDeviceSetFollowsTheTestsSettings) {
  WAVEOUTCAPSA caps;
  EXPECT_EQ(2u, waveOutGetNumDevs());
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetDevCapsA(0, &caps, sizeof caps));
  EXPECT_STREQ("Stand-in speakers", caps.szPname);
  EXPECT_EQ((DWORD)(WAVECAPS_VOLUME | WAVECAPS_LRVOLUME), caps.dwSupport);
  EXPECT_EQ(2, caps.wChannels);
  EXPECT_TRUE(caps.dwFormats & WAVE_FORMAT_4S16);
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetDevCapsA(1, &caps, sizeof caps));
  EXPECT_STREQ("Stand-in recorder", caps.szPname);

  // Adds ids 2 and 3 to the default 0 and 1, which makes 4 the first id out of range.
  winsimWaveSetDeviceCount(4);
  winsimWaveSetDeviceName(3, "A name far longer than the thirty-one characters of szPname");
  winsimWaveFailCaps(2, MMSYSERR_NODRIVER);
  winsimWaveSetSupport(WAVECAPS_VOLUME);
  EXPECT_EQ(4u, waveOutGetNumDevs());
  EXPECT_EQ((MMRESULT)MMSYSERR_NODRIVER, waveOutGetDevCapsA(2, &caps, sizeof caps));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetDevCapsA(3, &caps, sizeof caps));
  // szPname has room for 32 characters, so 31 of the name remain in front of the NUL.
  EXPECT_EQ(std::string("A name far longer than the thir"), caps.szPname) << "cut and terminated";
  EXPECT_EQ((DWORD)WAVECAPS_VOLUME, caps.dwSupport);
  EXPECT_EQ((MMRESULT)MMSYSERR_BADDEVICEID, waveOutGetDevCapsA(4, &caps, sizeof caps));
  open(3);  // the extra devices play like the speakers

  winsimWaveFailCaps(2, MMSYSERR_NOERROR);
  EXPECT_EQ(MMSYSERR_NOERROR, waveOutGetDevCapsA(2, &caps, sizeof caps));
  // A short caps structure gets its first bytes only.
  WORD makerOnly[2] = {0, 0xBEEF};
  EXPECT_EQ(MMSYSERR_NOERROR, waveOutGetDevCapsA(0, (LPWAVEOUTCAPSA)makerOnly, sizeof(WORD)));
  // The size passed covers just the first word, so the marker in the second must survive.
  EXPECT_EQ(0xBEEF, makerOnly[1]);

  // Device 3 is still open, and TearDown expects its close to succeed, so an open handle has to
  // outlive its entry in the set.
  winsimWaveSetDeviceCount(0);
  EXPECT_EQ(0u, waveOutGetNumDevs());
  WAVEFORMATEX format = pcmFormat(2, 16, 44100);
  HWAVEOUT none;
  EXPECT_EQ((MMRESULT)MMSYSERR_NODRIVER, waveOutOpen(&none, WAVE_MAPPER, &format, 0, 0, 0));
}

// One format and the result expected of both the query and the real open.
struct FormatCase {
  const char* what;
  WAVEFORMATEX format;
  MMRESULT expected;
};

// Works on its own copy, so the format passed in stays intact for the next row.
WAVEFORMATEX edited(WAVEFORMATEX format, void (*edit)(WAVEFORMATEX&)) {
  edit(format);
  return format;
}

TEST_F(WaveHooks, OpenAcceptsPcmOfEightSixteenAndTwentyFourBitsOnly) {
  const WAVEFORMATEX cd = pcmFormat(2, 16, 44100);
  // Rows built by pcmFormat alone have matching derived fields, so just the named property is
  // wrong. The edited rows each break one field of cd, whose right values are 4 bytes per frame
  // and 176400 per second.
  const FormatCase cases[] = {
      {"8-bit mono", pcmFormat(1, 8, 8000), MMSYSERR_NOERROR},
      {"24-bit stereo", pcmFormat(2, 24, 96000), MMSYSERR_NOERROR},
      {"three channels", pcmFormat(3, 16, 44100), WAVERR_BADFORMAT},
      {"12 bits", pcmFormat(2, 12, 44100), WAVERR_BADFORMAT},
      {"32 bits", pcmFormat(2, 32, 44100), WAVERR_BADFORMAT},
      {"rate 0", pcmFormat(2, 16, 0), WAVERR_BADFORMAT},
      {"block align off", edited(cd, [](WAVEFORMATEX& f) { f.nBlockAlign = 2; }), WAVERR_BADFORMAT},
      {"bytes per second off", edited(cd, [](WAVEFORMATEX& f) { f.nAvgBytesPerSec = 44100; }),
       WAVERR_BADFORMAT},
      {"not PCM", edited(cd, [](WAVEFORMATEX& f) { f.wFormatTag = 3; }), WAVERR_BADFORMAT},
  };
  for (const FormatCase& c : cases) {
    HWAVEOUT opened = nullptr;
    // A query opens nothing, so it may pass a null handle pointer.
    EXPECT_EQ(c.expected, waveOutOpen(nullptr, 0, &c.format, 0, 0, WAVE_FORMAT_QUERY)) << c.what;
    ASSERT_EQ(c.expected, waveOutOpen(&opened, 1, &c.format, 0, 0, CALLBACK_NULL)) << c.what;
    // Stays null after a refusal. An opened device is closed in the same pass, so that the next
    // row can open device 1 again.
    if (opened) {
      EXPECT_EQ(MMSYSERR_NOERROR, waveOutClose(opened)) << c.what;
    }
  }
}

TEST_F(WaveHooks, BadArgumentsAreRefusedWithoutHarm) {
  open();
  WAVEFORMATEX format = pcmFormat(2, 16, 44100);
  HWAVEOUT other = nullptr;
  EXPECT_EQ((MMRESULT)MMSYSERR_INVALPARAM, waveOutOpen(nullptr, 0, &format, 0, 0, 0));
  EXPECT_EQ((MMRESULT)MMSYSERR_INVALPARAM, waveOutOpen(&other, 0, nullptr, 0, 0, 0));
  EXPECT_EQ((MMRESULT)MMSYSERR_NOTSUPPORTED, waveOutOpen(&other, 0, &format, 0, 0, CALLBACK_EVENT));
  EXPECT_EQ((MMRESULT)MMSYSERR_INVALFLAG, waveOutOpen(&other, 0, &format, 0, 0, 0x100));
  Block block(16, 0);
  EXPECT_EQ((MMRESULT)MMSYSERR_INVALPARAM, waveOutPrepareHeader(device, nullptr, sizeof(WAVEHDR)));
  // 8 is less than the size of a WAVEHDR, so the header is refused.
  EXPECT_EQ((MMRESULT)MMSYSERR_INVALPARAM, waveOutPrepareHeader(device, &block.header, 8));
  EXPECT_EQ((MMRESULT)MMSYSERR_INVALPARAM, waveOutGetVolume(device, nullptr));
  // The address of a live object that no waveOutOpen returned as a handle.
  const HWAVEOUT stale = (HWAVEOUT)&block;
  EXPECT_EQ((MMRESULT)MMSYSERR_INVALHANDLE, waveOutWrite(stale, &block.header, sizeof(WAVEHDR)));
  EXPECT_EQ((MMRESULT)MMSYSERR_INVALHANDLE, waveOutReset(stale));
  EXPECT_EQ((MMRESULT)MMSYSERR_INVALHANDLE, waveOutClose(stale));
  // Still zero as constructed: none of the refused calls touched the header.
  EXPECT_EQ(0u, block.header.dwFlags);
}

}  // namespace
