// Test fixture for devsink's engine: the stand-in's virtual devices completing blocks on the
// test's command, the virtual clock, recorded message boxes, the default settings, and a
// closed device before and after every case.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <windows.h>
#include <mmsystem.h>
#include <winsim_test.h>
#include <winsim_wave.h>

#include "device_playback.h"
#include "output_module.h"
#include "output_settings.h"
#include "playback_state.h"

// The window that the tests pretend is the player's main window.
extern const HWND testMainWindow;

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Polls `condition` (real time, up to 10 s) for synchronising with the writer thread.
bool eventually(const std::function<bool()>& condition);
// Byte i of the test stream: a sequence that does not repeat with the ring's period.
char streamByte(int64_t index);
// Writes `count` bytes of the test stream from `*next` on, in calls of at most PLIVOX_MAX_WRITE_BYTES
// that respect canWrite (so the ring must have room for them); advances *next.
void writeStream(int64_t* next, int64_t count);
// Lengths of the blocks written to the device since the log was cleared, in order.
std::vector<DWORD> writtenBlocks();
// Data pointers of those blocks.
std::vector<const void*> writtenBlockData();
// How many log entries of `call` there are.
int callCount(WinsimWaveCall call);
