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
  int32_t fromMs = 0;       // stats: the measured span
  int32_t toMs = -1;        // -1: to the end
};

// false with a one-line reason for a bad command line.
bool parseOptions(int argc, char** argv, HostOptions* options, std::string* error);
extern const char* const usageText;
