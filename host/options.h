// The command line of plivox: one command and its options, checked whole before anything runs.
// Runs on the host's one thread.
#pragma once
#include <stdint.h>

#include <string>

struct HostOptions {
  enum Command { play, render, config, about, stats } command = play;
  std::string inputPath;    // play, render, stats: the audio file
  std::string outputPath;   // render: the WAV file written
  std::string pluginPath;   // config, about: the plug-in
  std::string dspPath;      // empty: the leveller beside the host
  std::string outputPluginPath;  // empty: devsink beside the host
  bool noDsp = false;
  int32_t volume = 255;
  int32_t pan = 0;
  int32_t seekMs = 0;
  int32_t blockFrames = 1024;
  std::string capturePath;  // play: the recorder's file (native build only)
  // play, render: the leveller's choices as plugin.ini counts them (0: not given) and the
  // file that holds its learnt gains.
  int32_t range = 0;        // 1 "12 dB", 2 "18 dB", 3 "24 dB"
  int32_t speed = 0;        // 1 very soft, 2 soft, 3 medium, 4 hard
  int32_t bass = 0;         // 1 flat, 2 +3 dB, 3 +6 dB
  std::string statePath;
  int32_t fromMs = 0;       // stats: the measured span
  int32_t toMs = -1;        // -1: to the end
  std::string curvePath;    // stats: CSV of the short-term loudness; empty: none
};

// false with a one-line reason for a bad command line.
bool parseOptions(int argc, char** argv, HostOptions* options, std::string* error);
extern const char* const usageText;
