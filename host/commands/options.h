// The command line of plivox: one command and its options, checked whole before anything runs.
// Every option is one row of the table in options.cpp (name, kind, field, commands, help), so
// adding an option is adding a row and a field here. Runs on the host's one thread.
#pragma once
#include <math.h>
#include <stdint.h>

#include <string>
#include <vector>

struct HostOptions {
  enum Command { play, render, config, about, stats } command = play;
  // play, stats: one file; render: one (with outputPath) or several (with outputFolder).
  // "-" is standard input.
  std::vector<std::string> inputPaths;
  std::string inputPath;         // inputPaths[0]
  std::string outputPath;        // render IN OUT: the file written ("-": standard output)
  std::string outputFolder;      // render IN... -o DIR
  int32_t jobs = 1;              // render -o DIR: files levelled at the same time
  std::string outputFormat;      // render -o DIR: the outputs' extension; empty: the input's
  std::string pluginPath;        // config, about: the plug-in
  std::string dspPath;           // empty: the leveller beside the host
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
  int32_t preset = 0;       // --preset: a row of levellerPresets, counted from 1 (0: none);
                            // fills the three choices above that are not given
  int32_t bits = 0;         // render: PCM bits of the output; 0 follows the input (16 or 24)
  bool dither = false;      // TPDF dither when wider input is reduced to 16 bits
  bool noDownmix = false;   // refuse more than two channels instead of mixing them down
  bool quiet = false;       // no progress line
  int32_t fromMs = 0;       // stats: the measured span
  int32_t toMs = -1;        // -1: to the end
  std::string curvePath;    // stats: CSV of the short-term loudness; empty: none
  bool json = false;        // stats: the figures as one JSON object
  // render (and play, the ceiling only): the stage after the DSP; NaN where not asked.
  double targetLufs = NAN;
  double ceilingDbtp = NAN;
  double toleranceLu = NAN;  // --target: how far off an unreachable target may be written
  // The options as typed, without -o DIR and -j N: what render -o DIR hands each child.
  std::vector<std::string> passedOn;
};

// What the command line asks for: a command to run, or help or the version to print.
enum class ParseResult { run, help, version, bad };

// bad: *error holds a one-line reason. help: *helpText holds the text for the command named
// (or the whole usage).
ParseResult parseOptions(int argc, char** argv, HostOptions* options, std::string* error,
                         std::string* helpText);
// The usage of every command, printed by `plivox` without arguments and `plivox --help`.
std::string usageText(void);
extern const char* const versionText;

// The commands and the option table as plain text, read by the generator of the man page and
// the shell completion (host/pages), so that both say what --help says.
struct CommandDescription {
  std::string name;
  std::string synopsis;  // after "plivox NAME"
  std::string summary;   // lines joined by '\n'
};
struct OptionDescription {
  std::string name;       // "--block-frames"
  std::string shortName;  // "-j", or empty
  std::string value;      // what the help calls its value ("N", "16|24"); empty for a flag
  std::string help;
  std::vector<std::string> choices;   // a choice's names; empty for other kinds
  bool takesFile = false;             // a text value: a file or folder name
  std::vector<std::string> commands;  // the commands that take it
};
std::vector<CommandDescription> commandDescriptions(void);
std::vector<OptionDescription> optionDescriptions(void);
