// Parses the command line of plivox. Every value is checked here (integers whole and in range,
// choices among their names), so that a bad option is reported before any file or plug-in is
// touched. Runs on the host's one thread.
#include "options.h"

#include "audio_writer.h"
#include "leveller_presets.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#ifndef PLIVOX_VERSION
// Has to be a string literal, here as from the build: versionText joins it to "plivox " as
// adjacent literals, which the compiler does only with literals.
#define PLIVOX_VERSION "unknown"
#endif
const char* const versionText = "plivox " PLIVOX_VERSION;

namespace {

// Largest value that --block-frames accepts; the bound itself is included.
const int32_t maxBlockFrames = 65536;
const int32_t maxJobs = 256;

// One bit per command, at the place of its enum value. An option's `commands` is an OR of these
// and is tested against 1u << command. config and about have no bit here, so any option given to
// them is refused as unknown.
const unsigned onPlay = 1u << HostOptions::play;
const unsigned onRender = 1u << HostOptions::render;
const unsigned onStats = 1u << HostOptions::stats;

// A name on the command line and the number stored for it. Loops over an array of these stop at a
// null name, and the values stay above 0 because a 0 in a leveller field is read as "not given".
struct Choice {
  const char* name;
  int32_t value;
};

// Decides which member pointer of Option is used: flag, text and number have their own, while
// integer and choice both store through `integer`.
enum class Kind { flag, integer, text, choice, number };

// One option. `value` names the argument in the help ("MS", "0-255"); choices end with a
// null name. A native-only option is not in plivox.exe: its help leaves it out and its use is
// refused as a usage error there. `names` lists what a text value may be, for the help and
// the completion (the command checks it).
struct Option {
  const char* name;
  const char* shortName;
  Kind kind;
  // The onPlay, onRender and onStats bits of the commands that take this option.
  unsigned commands;
  const char* value;
  const char* help;
  // Of the four member pointers the builders below set the one that fits `kind` and leave the
  // others null. takeValue and readArguments follow the pointer by `kind` without a null test, so
  // the two must agree.
  bool HostOptions::*flag;
  int32_t HostOptions::*integer;
  std::string HostOptions::*text;
  // Both bounds are allowed values. They are read for the kinds integer and number, and are 0 and
  // unused for the rest.
  int32_t low, high;
  const Choice* choices;
  double HostOptions::*number;  // a decimal in low..high
  bool nativeOnly;
  const std::vector<std::string>* names;
};

// The builders fill Option by position. A member added to or moved within the struct shifts each
// of these lists, and a 0 or nullptr can land in the wrong pointer without a compile error.
Option flagOption(const char* name, const char* shortName, bool HostOptions::*field,
                  unsigned commands, const char* help) {
  return {name, shortName, Kind::flag, commands, nullptr, help, field, nullptr, nullptr, 0, 0,
          nullptr, nullptr, false, nullptr};
}
Option integerOption(const char* name, const char* shortName, int32_t HostOptions::*field,
                     int32_t low, int32_t high, unsigned commands, const char* value,
                     const char* help) {
  return {name, shortName, Kind::integer, commands, value, help, nullptr, field, nullptr, low,
          high, nullptr, nullptr, false, nullptr};
}
Option textOption(const char* name, const char* shortName, std::string HostOptions::*field,
                  unsigned commands, const char* value, const char* help) {
  return {name, shortName, Kind::text, commands, value, help, nullptr, nullptr, field, 0, 0,
          nullptr, nullptr, false, nullptr};
}
// The chosen row's number goes into an int32_t field, so a choice shares the `integer` pointer;
// low and high play no part, as the list itself is the range.
Option choiceOption(const char* name, int32_t HostOptions::*field, const Choice* choices,
                    unsigned commands, const char* value, const char* help) {
  return {name, nullptr, Kind::choice, commands, value, help, nullptr, field, nullptr, 0, 0,
          choices, nullptr, false, nullptr};
}
// `value` names the quantity and its unit for the help and the error ("-70..0 LUFS").
Option numberOption(const char* name, double HostOptions::*field, int32_t low, int32_t high,
                    unsigned commands, const char* value, const char* help) {
  return {name, nullptr, Kind::number, commands, value, help, nullptr, nullptr, nullptr, low,
          high, nullptr, field, false, nullptr};
}
// Works on a copy and returns it, so that it can be wrapped around a builder inside the table's
// initialiser.
Option nativeOnly(Option option) {
  option.nativeOnly = true;
  return option;
}
// Keeps the pointer, not a copy: the vector has to live as long as the table. The names do not
// restrict what takeValue accepts.
Option withNames(Option option, const std::vector<std::string>* names) {
  option.names = names;
  return option;
}

// Whether this build has the option.
bool offered(const Option& option) {
#ifdef PLIVOX_NATIVE
  (void)option;
  return true;
#else
  return !option.nativeOnly;
#endif
}

// The separator goes in front of a word once the text holds something: {"a", "b"} with "|" gives
// "a|b", and an empty list gives "".
std::string joined(const std::vector<std::string>& words, const char* between) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : between) + word;
  return text;
}

// Here the value is the bit count itself, unlike the leveller's choices, whose values are
// positions in a list.
const Choice bitsChoices[] = {{"16", 16}, {"24", 24}, {nullptr, 0}};
// The leveller's choices by their command-line names (leveller_choices.h); the values count
// from 1 as plugin.ini does. `names` is "12|18|24" for the help, `builtIn` the default's name.
struct LevellerOption {
  // The option table holds raw pointers into this vector and these strings, so an object of this
  // type must stay alive and unchanged once the table is built.
  std::vector<Choice> choices;
  std::string names, help;
};
// Row i gets the value i + 1, which leaves 0 for "not given". With rows 12, 18 and 24 the values
// are 1, 2 and 3 and `names` becomes "12|18|24"; `builtIn` counts from 1 too, so a builtIn of 2
// reads row 1 and adds " (default 18)" to the help.
LevellerOption levellerOption(const LevellerChoiceGroup& group, const char* help) {
  LevellerOption option;
  for (int32_t i = 0; i < group.count; ++i) {
    option.choices.push_back({group.rows[i].optionName, i + 1});
    option.names += std::string(i == 0 ? "" : "|") + group.rows[i].optionName;
  }
  // The end mark: takeValue and choiceNames get a bare pointer without a length and would run past
  // the vector if it were left out.
  option.choices.push_back({nullptr, 0});
  option.help = std::string(help) + " (default " + group.rows[group.builtIn - 1].optionName + ")";
  return option;
}
// These three are named objects, not temporaries inside the table, so that the data() and c_str()
// pointers taken from them stay valid. They have to be defined above the table.
const LevellerOption rangeOption =
    levellerOption(rangeChoices, "the leveller's Range in dB, for this run");
const LevellerOption compressionOption =
    levellerOption(speedChoices, "the leveller's Compression");
const LevellerOption maxEqOption = levellerOption(bassChoices, "the leveller's Max EQ in dB");

// The leveller's presets as choices, counted from 1 in the order of their table, and their
// names for the help. Made before the option table, which points into them (one translation
// unit: in order).
std::vector<Choice> presetChoiceList() {
  std::vector<Choice> list;
  int32_t row = 0;
  // Counts up before storing, so the first preset is 1; applyPreset takes the 1 off again to find
  // the row.
  for (const LevellerPreset& preset : levellerPresets) list.push_back({preset.name, ++row});
  list.push_back({nullptr, 0});
  return list;
}
const std::vector<Choice> presetChoices = presetChoiceList();

std::string presetNames() {
  std::string names;
  for (const LevellerPreset& preset : levellerPresets)
    names += std::string(names.empty() ? "" : "|") + preset.name;
  return names;
}
// Holds the joined names for the whole run, since the table's "--preset" row keeps its c_str().
const std::string presetValue = presetNames();

// What this build writes, for --format and render's help.
const std::vector<std::string> formatNames = writtenExtensions();
// Has to stand below formatNames, which it reads while being initialised, and above the table,
// which points into it.
const std::string formatValue = joined(formatNames, "|");

#ifdef PLIVOX_LOUDNESS
const char* const ceilingHelp = "keep true peaks at or under this (default -1 with --target)";
#else
const char* const ceilingHelp = "keep true peaks at or under this";
#endif

// The one list behind parsing, the help and optionDescriptions: a new row shows up in all three,
// in the order of the rows. Rules between options are not in it; they live in the check functions
// below and, for the options that stay with a batch's parent, in readArguments. The table is
// filled at start-up from the strings above, so it must not be read before main begins.
const Option optionTable[] = {
    textOption("--dsp", nullptr, &HostOptions::dspPath, onPlay | onRender, "LIB",
               "the DSP plug-in (default: bandride beside plivox)"),
    flagOption("--no-dsp", nullptr, &HostOptions::noDsp, onPlay | onRender,
               "no DSP: the file's PCM as it is"),
    textOption("--output", nullptr, &HostOptions::outputPluginPath, onPlay, "LIB",
               "the output plug-in (default: devsink beside plivox)"),
    integerOption("--volume", nullptr, &HostOptions::volume, 0, 255, onPlay, "0-255",
                  "the player's volume (default 255)"),
    integerOption("--pan", nullptr, &HostOptions::pan, -127, 127, onPlay, "-127..127",
                  "the player's balance, -127 left only (default 0)"),
    integerOption("--seek", nullptr, &HostOptions::seekMs, 0, INT32_MAX, onPlay, "MS",
                  "start MS milliseconds into the file"),
    nativeOnly(textOption("--capture", nullptr, &HostOptions::capturePath, onPlay, "OUT.wav",
                          "record what the device played")),
    integerOption("--block-frames", nullptr, &HostOptions::blockFrames, 1, maxBlockFrames,
                  onPlay | onRender, "N", "frames per DSP block (default 1024)"),
    choiceOption("--bits", &HostOptions::bits, bitsChoices, onRender, "16|24",
                 "PCM bits of the output (default: 16, or 24 for wider input)"),
    flagOption("--dither", nullptr, &HostOptions::dither, onPlay | onRender,
               "TPDF dither (fixed seed) when reducing to 16 bits"),
    flagOption("--no-downmix", nullptr, &HostOptions::noDownmix, onPlay | onRender,
               "refuse more than two channels (default: mix to stereo)"),
    textOption("--output-dir", "-o", &HostOptions::outputFolder, onRender, "DIR",
               "render each input into DIR under its own name"),
    integerOption("--jobs", "-j", &HostOptions::jobs, 1, maxJobs, onRender, "N",
                  "with -o: N files at a time, each in its own process (default 1)"),
    withNames(textOption("--format", nullptr, &HostOptions::outputFormat, onRender,
                         formatValue.c_str(),
                         "with -o: the outputs' format (default: the input's, else wav)"),
              &formatNames),
    flagOption("--quiet", "-q", &HostOptions::quiet, onPlay | onRender, "no progress line"),
    choiceOption("--range", &HostOptions::range, rangeOption.choices.data(), onPlay | onRender,
                 rangeOption.names.c_str(), rangeOption.help.c_str()),
    choiceOption("--compression", &HostOptions::speed, compressionOption.choices.data(),
                 onPlay | onRender, compressionOption.names.c_str(),
                 compressionOption.help.c_str()),
    choiceOption("--max-eq", &HostOptions::bass, maxEqOption.choices.data(), onPlay | onRender,
                 maxEqOption.names.c_str(), maxEqOption.help.c_str()),
    choiceOption("--preset", &HostOptions::preset, presetChoices.data(), onPlay | onRender,
                 presetValue.c_str(),
                 "the three choices above from a preset; those given override it"),
    textOption("--state", nullptr, &HostOptions::statePath, onPlay | onRender, "FILE",
               "start from and keep the learnt gains in FILE (plugin.ini's layout)"),
    integerOption("--from", nullptr, &HostOptions::fromMs, 0, INT32_MAX, onStats, "MS",
                  "measure from MS milliseconds"),
    integerOption("--to", nullptr, &HostOptions::toMs, 0, INT32_MAX, onStats, "MS",
                  "measure up to MS milliseconds"),
    nativeOnly(textOption("--curve", nullptr, &HostOptions::curvePath, onStats, "OUT.csv",
                          "write the short-term loudness every 100 ms as CSV")),
    flagOption("--json", nullptr, &HostOptions::json, onStats,
               "the figures as one JSON object on standard output"),
    nativeOnly(numberOption("--target", &HostOptions::targetLufs, -70, 0, onRender, "-70..0 LUFS",
                            "bring the levelled result to this integrated loudness")),
    numberOption("--ceiling", &HostOptions::ceilingDbtp, -20, 0, onPlay | onRender,
                 "-20..0 dBTP", ceilingHelp),
    nativeOnly(numberOption("--tolerance", &HostOptions::toleranceLu, 0, 3, onRender, "0..3 LU",
                            "how far off --target may land when out of reach (default 0.5)")),
};

// Ties a command's name to its enum value, from which its option bit is made. The texts are plain
// pointers, so what they point to must outlive the table.
struct CommandInfo {
  const char* name;
  HostOptions::Command command;
  const char* synopsis;  // after "plivox NAME"
  const char* summary;
};

// render's summary names the formats that this build writes.
const std::string renderSummary =
    "Writes what play would hand the output plug-in, at full speed, in the format that\n"
    "OUT's extension names:\n  ." + joined(formatNames, " .") + "\n"
    "\"-\" is standard input or output (WAV). The leveller starts from its built-in state\n"
    "unless --state is given.";

// The order here is the order of the usage text. render's summary is a pointer into renderSummary,
// which therefore has to be defined first.
const CommandInfo commands[] = {
    {"play", HostOptions::play, "FILE [options]",
     "Plays FILE (\"-\": standard input) through the DSP and the output plug-in."},
    {"render", HostOptions::render, "IN OUT [options]  |  plivox render IN... -o DIR [-j N]",
     renderSummary.c_str()},
    {"config", HostOptions::config, "LIB", "Opens the plug-in's settings dialog (Windows)."},
    {"about", HostOptions::about, "LIB", "Shows the plug-in's About box or names."},
#ifdef PLIVOX_LOUDNESS
    {"stats", HostOptions::stats, "FILE [options]",
     "Prints RMS and peak level in dBFS, the EBU R128 integrated loudness, loudness range\n"
     "and true peak. More than two channels are measured as plivox plays them: mixed down\n"
     "to stereo."},
#else
    {"stats", HostOptions::stats, "FILE [options]",
     "Prints RMS and peak level in dBFS. More than two channels are measured as plivox\n"
     "plays them: mixed down to stereo."},
#endif
};

// Returns false so that a caller can set the message and leave in one statement.
bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// Takes the whole text or nothing: "20x" stops at the x and is refused, "" has no digits and
// leaves end == text. *value is written only on success. Leading blanks and a plus sign pass, as
// strtoll accepts them.
bool parseInteger(const char* text, int32_t low, int32_t high, int32_t* value) {
  // strtoll reports overflow through errno and does not clear it on success, so an old error would
  // otherwise make a good number fail.
  errno = 0;
  char* end = nullptr;
  long long parsed = strtoll(text, &end, 10);
  // The range is tested on the long long, before the cast: a number too wide for int32_t is
  // refused instead of being cut down to one that fits.
  if (errno != 0 || end == text || *end != '\0' || parsed < low || parsed > high) return false;
  *value = (int32_t)parsed;
  return true;
}

std::string choiceNames(const Choice* choices) {
  std::string names;
  for (const Choice* c = choices; c->name; ++c) names += std::string(names.empty() ? "" : "|") + c->name;
  return names;
}

// Reads the value of `option` from `text` into *options.
bool takeValue(const Option& option, const char* text, HostOptions* options, std::string* error) {
  // Each value goes straight into its field, so an option given twice keeps the later value. On
  // failure the field is left as it was and *error names the option and what it accepts.
  switch (option.kind) {
    // Nothing to read: readArguments sets flags itself and does not call this for them.
    case Kind::flag: break;
    case Kind::integer:
      if (!parseInteger(text, option.low, option.high, &(options->*option.integer)))
        return fail(error, std::string("bad value '") + text + "' for " + option.name +
                               " (an integer " + std::to_string(option.low) + ".." +
                               std::to_string(option.high) + ")");
      break;
    case Kind::text:
      // Reached by "--state=" or an empty quoted argument. An empty string in a field means "not
      // given" to the later checks, so accepting one would make the option vanish silently.
      if (text[0] == '\0') return fail(error, std::string("option ") + option.name + " needs a value");
      options->*option.text = text;
      break;
    case Kind::choice:
      // The match is exact, including case. What is stored is the row's number, not its text: "24"
      // becomes 24 for --bits, but a leveller choice becomes its position from 1.
      for (const Choice* c = option.choices; c->name; ++c) {
        if (strcmp(text, c->name) == 0) {
          options->*option.integer = c->value;
          return true;
        }
      }
      return fail(error, std::string("bad value '") + text + "' for " + option.name + " (one of " +
                             choiceNames(option.choices) + ")");
    case Kind::number: {
      errno = 0;
      char* end = nullptr;
      double parsed = strtod(text, &end);
      // The range test is written as a negated "inside" so that "nan", which strtod accepts, fails
      // it: each comparison with NaN is false. This matters because parseOptions takes NaN in a
      // number field to mean "not given". "inf" falls outside the bounds.
      if (errno != 0 || end == text || *end != '\0' || !(parsed >= option.low && parsed <= option.high))
        return fail(error, std::string("bad value '") + text + "' for " + option.name +
                               " (a number " + option.value + ")");
      options->*option.number = parsed;
      break;
    }
  }
  return true;
}

std::string helpOf(const Option& option) {
  return std::string(option.help) + (option.nativeOnly ? " (native build)" : "");
}

// Builds the text from the command's row and those table rows that carry its bit and belong to
// this build.
std::string commandHelp(const CommandInfo& command) {
  std::string text = std::string("usage: plivox ") + command.name + " " + command.synopsis +
                     "\n" + command.summary + "\n";
  bool any = false;
  for (const Option& option : optionTable) {
    if (!(option.commands & (1u << command.command)) || !offered(option)) continue;
    // The heading waits for the first matching option, so config and about, which have none, print
    // no empty list.
    if (!any) text += "options:\n";
    any = true;
    std::string left = std::string("  ") + (option.shortName ? std::string(option.shortName) + ", " : "") +
                       option.name + (option.value ? std::string(" ") + option.value : "");
    // The help starts in column 26. "  --dsp LIB" is 11 characters and gets 15 blanks; a left part
    // of 26 or more would touch the help, so the help moves to a line of its own, indented by 26.
    if (left.size() < 26) left.resize(26, ' ');
    else left += "\n" + std::string(26, ' ');
    text += left + helpOf(option) + "\n";
  }
  return text;
}

// Every usage error points to the help of its command (or to the whole usage).
ParseResult badUsage(const CommandInfo* command, std::string* error) {
  *error += command ? std::string(" (plivox ") + command->name + " --help for usage)"
                    : std::string(" (plivox --help for usage)");
  // The hint was appended, not assigned: a caller must have put the reason into *error beforehand.
  return ParseResult::bad;
}

// --preset NAME: the choices that the line does not give, from the preset's row.
void applyPreset(HostOptions* options) {
  // 0 means that no --preset was given, and would index the row before the table.
  if (options->preset == 0) return;
  // takeValue stores only numbers from presetChoices, 1 up to the count of presets, so the index
  // is in range: preset 1 is row 0.
  const LevellerPreset& preset = levellerPresets[options->preset - 1];
  // A field that is still 0 was not given. As this runs after the whole line is read, an explicit
  // --range wins whether it stands before or after --preset.
  if (options->range == 0) options->range = presetRangeChoice(preset);
  if (options->speed == 0) options->speed = presetSpeedChoice(preset);
  if (options->bass == 0) options->bass = presetBassChoice(preset);
}

// For the first argument only. Behind a command the bare word "help" is read as a name, and just
// --help and -h ask for help.
bool isHelp(const char* arg) {
  return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0 || strcmp(arg, "help") == 0;
}

}  // namespace

// Needs no parsed options, so it serves both a request for help and a call without arguments.
std::string usageText(void) {
  std::string text = "usage:\n";
  for (const CommandInfo& command : commands)
    text += std::string("  plivox ") + command.name + " " + command.synopsis + "\n";
  text +=
      "  plivox --version\n"
      "  plivox CMD --help      the options of one command\n"
      "By default the leveller (bandride) and the waveOut output (devsink) beside plivox are\n"
      "used.\n";
  return text;
}

std::vector<CommandDescription> commandDescriptions(void) {
  std::vector<CommandDescription> described;
  for (const CommandInfo& command : commands)
    described.push_back({command.name, command.synopsis, command.summary});
  return described;
}

// The table as data for other code. It holds all rows, native-only ones included, with the mark
// that helpOf adds, whichever build this is.
std::vector<OptionDescription> optionDescriptions(void) {
  std::vector<OptionDescription> described;
  for (const Option& option : optionTable) {
    OptionDescription d;
    d.name = option.name;
    // A missing short name or value is a null pointer in the table and becomes "" here.
    d.shortName = option.shortName ? option.shortName : "";
    d.value = option.value ? option.value : "";
    d.help = helpOf(option);
    if (option.kind == Kind::choice)
      for (const Choice* c = option.choices; c->name; ++c) d.choices.push_back(c->name);
    // For a text option such as --format, whose names come from a list rather than from Choice
    // rows.
    if (option.names) d.choices = *option.names;
    // A text option without a list of names is taken to hold a path; that includes --output-dir,
    // whose value is a folder.
    d.takesFile = option.kind == Kind::text && !option.names;
    // Turns the option's bits back into command names, in the order of the command table.
    for (const CommandInfo& command : commands)
      if (option.commands & (1u << command.command)) d.commands.push_back(command.name);
    described.push_back(d);
  }
  return described;
}

namespace {

// The options and the names after the command, into *options and *positional; false with
// *error for an option that this command or build does not take or that lacks its value.
bool readArguments(int argc, char** argv, const CommandInfo& command, HostOptions* options,
                   std::vector<std::string>* positional, std::string* error) {
  const unsigned mask = 1u << command.command;
  bool optionsEnded = false;
  // argv[0] is the program and argv[1] the command, so the options start at 2.
  for (int i = 2; i < argc; ++i) {
    const char* arg = argv[i];
    // "-" alone is standard input or output; "--" ends the options.
    if (optionsEnded || arg[0] != '-' || strcmp(arg, "-") == 0) {
      positional->push_back(arg);
      continue;
    }
    if (strcmp(arg, "--") == 0) {
      // From here on all arguments are names, even "-q". runBatchRender relies on this when it
      // puts "--" before a child's input and output.
      optionsEnded = true;
      continue;
    }
    // "--name=value" as well as "--name value".
    std::string name = arg;
    const char* joined = nullptr;
    // Only long names can carry their value this way: "-j=4" is looked up as a whole and is
    // unknown.
    if (strncmp(arg, "--", 2) == 0 && strchr(arg, '=')) {
      // Splits at the first '=', so the value may hold more of them: "--state=a=b.ini" gives the
      // name "--state" and the value "a=b.ini".
      name.resize((size_t)(strchr(arg, '=') - arg));
      joined = strchr(arg, '=') + 1;
    }
    const Option* found = nullptr;
    for (const Option& option : optionTable)
      if (name == option.name || (option.shortName && name == option.shortName)) found = &option;
    // An option of another command counts as unknown too: --bits is refused for play, as it has
    // only render's bit.
    if (!found || !(found->commands & mask)) {
      *error = "unknown option '" + name + "' for " + command.name;
      return false;
    }
    if (!offered(*found)) {
      *error = std::string("option ") + found->name + " is not in plivox.exe (the native build has it)";
      return false;
    }
    // Recognised by field, so the long and short names are both covered. These three steer the
    // parent and are kept out of passedOn: a child that got -o would start a batch of its own
    // instead of rendering its one file.
    const bool batchOption = found->text == &HostOptions::outputFolder ||
                             found->integer == &HostOptions::jobs ||
                             found->text == &HostOptions::outputFormat;
    if (found->kind == Kind::flag) {
      if (joined) {
        *error = std::string("option ") + found->name + " takes no value";
        return false;
      }
      options->*found->flag = true;
      // Recorded as typed, for the children of a batch; both forms of a flag mean the same to
      // them.
      options->passedOn.push_back(arg);
      continue;
    }
    // Looks for a following argument only when no '=' was used. "--volume=" passes here and is
    // refused by takeValue, since its value is empty.
    if (!joined && i + 1 >= argc) {
      *error = std::string("option ") + found->name + " needs a value";
      return false;
    }
    // The next argument is the value whatever it looks like, which lets "--pan -20" work; it also
    // means that "-o --jobs" names a folder "--jobs". The ++i keeps the value from being read
    // again as an argument.
    const char* value = joined ? joined : argv[++i];
    if (!takeValue(*found, value, options, error)) return false;
    // Reached only by values that takeValue accepted. They are stored as two arguments under the
    // long name, so "--bits=24" is passed on as "--bits" and "24". A preset is passed on by name,
    // and the child works out its choices again.
    if (!batchOption) options->passedOn.insert(options->passedOn.end(), {found->name, value});
  }
  return true;
}

// As many names after the command as it takes; false with *error.
bool checkPositional(const CommandInfo& command, bool batch,
                     const std::vector<std::string>& positional, std::string* error) {
  // render without -o needs exactly two names and the other commands one. With -o the 1 is a
  // minimum, and there is no upper limit.
  size_t want = command.command == HostOptions::render && !batch ? 2 : 1;
  if (positional.size() >= want && (batch || positional.size() <= want)) return true;
  // positional[want] is the first name too many: for "render a b c" want is 2 and the message
  // names "c".
  if (positional.size() > want) {
    *error = "unexpected argument '" + positional[want] + "' for " + command.name;
  } else if (command.command == HostOptions::render) {
    *error = batch ? "render -o DIR needs at least one input" : "render needs IN and OUT";
  } else if (command.command == HostOptions::config || command.command == HostOptions::about) {
    *error = std::string(command.name) + " needs a plug-in library";
  } else {
    *error = std::string(command.name) + " needs an audio file";
  }
  return false;
}

// The leveller's options against --no-dsp; then the preset fills what is not given.
bool checkLevellerOptions(HostOptions* options, std::string* error) {
  if (options->noDsp && !options->dspPath.empty()) {
    *error = "--dsp and --no-dsp exclude each other";
    return false;
  }
  // Has to come before applyPreset, which fills the same fields: afterwards a given --range could
  // not be told from one that the preset chose.
  if (options->noDsp && (options->range || options->speed || options->bass ||
                         !options->statePath.empty())) {
    *error = "the leveller's options (--range, --compression, --max-eq, --state) need a DSP: "
             "not with --no-dsp";
    return false;
  }
  if (options->noDsp && options->preset != 0) {
    *error = "--preset chooses the leveller's options: not with --no-dsp";
    return false;
  }
  // Last, once --no-dsp together with a preset has been ruled out.
  applyPreset(options);
  return true;
}

// The options that belong with -o DIR, or without it.
bool checkBatchOptions(const HostOptions& options, bool batch,
                       const std::vector<std::string>& positional, std::string* error) {
  if (batch && !options.statePath.empty()) {
    *error = "--state keeps one run's learnt gains: not with -o DIR, whose files run side by side";
    return false;
  }
  if (!options.outputFormat.empty() && !batch) {
    *error = "--format EXT chooses the outputs' format with -o DIR; OUT's extension chooses it otherwise";
    return false;
  }
  // "-j 1" without -o is let through, since one file at a time is what happens anyway.
  if (options.jobs > 1 && !batch) {
    *error = "-j N levels several files at once: give them with -o DIR";
    return false;
  }
  // Each output in DIR is named after its input, and standard input has no name to take.
  for (const std::string& path : positional) {
    if (batch && path == "-") {
      *error = "render -o DIR takes files, not standard input";
      return false;
    }
  }
  return true;
}

// The names after the command into the fields that the command reads.
void placePositional(const CommandInfo& command, bool batch,
                     const std::vector<std::string>& positional, HostOptions* options) {
  // The plug-in goes into a field of its own, and the audio paths stay empty for these two
  // commands. checkPositional has made sure that positional[0] exists.
  if (command.command == HostOptions::config || command.command == HostOptions::about) {
    options->pluginPath = positional[0];
    return;
  }
  options->inputPaths = positional;
  // Drops OUT from the inputs. "render a.wav b.wav" leaves inputPaths with a.wav alone and puts
  // b.wav into outputPath; with -o DIR both names stay inputs.
  if (command.command == HostOptions::render && !batch) options->inputPaths.resize(1);
  options->inputPath = positional[0];
  if (command.command == HostOptions::render && !batch) options->outputPath = positional[1];
}

}  // namespace

// Clears *options, finds the command, reads the arguments, checks how they go together and places
// the names last. *error is filled for ParseResult::bad and *helpText for ParseResult::help. After
// a bad line *options may be partly filled and is not to be used.
ParseResult parseOptions(int argc, char** argv, HostOptions* options, std::string* error,
                         std::string* helpText) {
  *options = HostOptions{};
  if (argc < 2) {
    *error = "no command given (play, render, config, about or stats)";
    return badUsage(nullptr, error);
  }
  if (isHelp(argv[1])) {
    *helpText = usageText();
    return ParseResult::help;
  }
  if (strcmp(argv[1], "--version") == 0 || strcmp(argv[1], "-V") == 0) return ParseResult::version;
  const CommandInfo* command = nullptr;
  for (const CommandInfo& candidate : commands)
    if (strcmp(argv[1], candidate.name) == 0) command = &candidate;
  if (!command) {
    *error = std::string("unknown command '") + argv[1] + "'";
    return badUsage(nullptr, error);
  }
  options->command = command->command;
  // --help anywhere after the command wins over everything else on the line.
  for (int i = 2; i < argc; ++i) {
    // Scans the raw arguments before any is parsed, so "render --bits --help" prints the help
    // instead of complaining about the value of --bits.
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      *helpText = commandHelp(*command);
      return ParseResult::help;
    }
  }
  std::vector<std::string> positional;
  if (!readArguments(argc, argv, *command, options, &positional, error)) return badUsage(command, error);
  // Known only after the whole line is read, so -o may stand behind the inputs. Only render takes
  // -o, so a batch implies render.
  const bool batch = !options->outputFolder.empty();
  // Stops at the first check that fails, so *error holds one reason. The middle one also changes
  // *options, by applying the preset.
  if (!checkPositional(*command, batch, positional, error) || !checkLevellerOptions(options, error) ||
      !checkBatchOptions(*options, batch, positional, error))
    return badUsage(command, error);
  // --to accepts nothing below 0, so a negative toMs means that it was not given. An equal pair
  // such as --from 5000 --to 5000 is refused as well: it would leave nothing to measure.
  if (options->command == HostOptions::stats && options->toMs >= 0 &&
      options->toMs <= options->fromMs) {
    *error = "--to must lie after --from";
    return badUsage(command, error);
  }
  if (options->json && options->curvePath == "-") {
    *error = "--json and --curve - both want standard output: give the curve a file";
    return ParseResult::bad;
  }
  // NaN marks "not given" for these two because 0 is a valid value of both: --target reaches up to
  // 0 and --tolerance starts at 0.
  if (!isnan(options->toleranceLu) && isnan(options->targetLufs)) {
    *error = "--tolerance bounds how near --target must come: give it with --target";
    return badUsage(command, error);
  }
  // Indexes positional without testing its size, so it has to follow checkPositional.
  placePositional(*command, batch, positional, options);
  return ParseResult::run;
}
