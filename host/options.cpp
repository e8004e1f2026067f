// Parses the command line of plivox. Every value is checked here (integers whole and in range),
// so that a bad option is reported before any file or plug-in is touched.
// Runs on the host's one thread.
#include "options.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

// Turns argv into a HostOptions, driven by tables that pair each option's name with its limits or
// words and the field it fills. parseOptions picks the command first, because its bit decides
// which table rows apply, then walks the arguments once, and only afterwards checks the rules that
// span several options. The first problem ends the parse with one line of text in *error, and main
// prints it. The usage text repeats names, ranges and words from the tables by hand, so a change
// to a table needs the same change here.
const char* const usageText =
    "usage:\n"
    "  plivox play FILE [--dsp LIB | --no-dsp] [--output LIB] [--volume 0-255]\n"
    "              [--pan -127..127] [--seek MS] [--block-frames N] [--capture OUT.wav]\n"
    "              [LEVELLER]\n"
    "  plivox render IN OUT.wav [--dsp LIB | --no-dsp] [--block-frames N] [LEVELLER]\n"
    "  plivox config LIB\n"
    "  plivox about LIB\n"
    "  plivox stats FILE [--from MS] [--to MS] [--curve OUT.csv]\n"
    "FILE is WAV (PCM 8, 16 or 24 bits, mono or stereo) or Ogg Vorbis. By default the\n"
    "leveller (bandride) and the waveOut output (devsink) beside plivox are used.\n"
    "LEVELLER: [--range 12|18|24] [--compression very-soft|soft|medium|hard]\n"
    "          [--max-eq flat|3|6] [--state FILE]\n"
    "  the leveller's choices for this run, and FILE (in plugin.ini's layout) to start from\n"
    "  and keep its learnt gains. render starts from the built-in state unless --state is\n"
    "  given; play uses the leveller's own plugin.ini unless --state is given.\n";

namespace {

const int32_t maxBlockFrames = 65536;

// Returns false whatever the text, so that a check can set the message and leave in one statement.
bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// Leaves *value alone on failure. The range is tested on the long long before the cast, so
// 4294967297 is refused rather than narrowed to 1.
bool parseInteger(const char* text, int32_t low, int32_t high, int32_t* value) {
  // strtoll reports overflow through errno but does not clear it on success; a value left by an
  // earlier call would fail a good number.
  errno = 0;
  char* end = nullptr;
  long long parsed = strtoll(text, &end, 10);
  // end == text means no digits were found, and a character left at end means trailing text, as in
  // "12x".
  if (errno != 0 || end == text || *end != '\0' || parsed < low || parsed > high) return false;
  *value = (int32_t)parsed;
  return true;
}

struct IntegerOption {
  const char* name;
  int32_t low, high;
  // A pointer to member, so that one loop can store into whichever field the row names.
  int32_t HostOptions::*field;
  unsigned commands;  // bit mask of HostOptions::Command
};

// Bit masks by position in the Command enum: play is 0 and gives 1, render is 1 and gives 2, stats
// is 4 and gives 16.
const unsigned onPlay = 1u << HostOptions::play;
const unsigned onRender = 1u << HostOptions::render;
const unsigned onStats = 1u << HostOptions::stats;

// --to starts at 0, so the default of -1 in toMs can only mean that the option was not given.
const IntegerOption integerOptions[] = {
    {"--volume", 0, 255, &HostOptions::volume, onPlay},
    {"--pan", -127, 127, &HostOptions::pan, onPlay},
    {"--seek", 0, INT32_MAX, &HostOptions::seekMs, onPlay},
    {"--block-frames", 1, maxBlockFrames, &HostOptions::blockFrames, onPlay | onRender},
    {"--from", 0, INT32_MAX, &HostOptions::fromMs, onStats},
    {"--to", 0, INT32_MAX, &HostOptions::toMs, onStats},
};

struct TextOption {
  const char* name;
  std::string HostOptions::*field;
  unsigned commands;
};

const TextOption textOptions[] = {
    {"--dsp", &HostOptions::dspPath, onPlay | onRender},
    {"--output", &HostOptions::outputPluginPath, onPlay},
    {"--capture", &HostOptions::capturePath, onPlay},
    {"--state", &HostOptions::statePath, onPlay | onRender},
    {"--curve", &HostOptions::curvePath, onStats},
};

// A choice of the leveller by its dialog's label; the value is its position, from 1.
struct ChoiceOption {
  const char* name;
  const char* words[5];  // null-terminated
  int32_t HostOptions::*field;
};

// These rows carry no command mask; parseOptions allows them for play and render alone. The order
// of the words is the stored number, so a new word in the middle would renumber those after it.
const ChoiceOption choiceOptions[] = {
    {"--range", {"12", "18", "24", nullptr}, &HostOptions::range},
    {"--compression", {"very-soft", "soft", "medium", "hard", nullptr}, &HostOptions::speed},
    {"--max-eq", {"flat", "3", "6", nullptr}, &HostOptions::bass},
};

bool parseChoice(const ChoiceOption& option, const char* text, HostOptions* options,
                 std::string* error) {
  std::string allowed;
  for (int i = 0; option.words[i]; ++i) {
    if (strcmp(text, option.words[i]) == 0) {
      // Counted from 1 because 0 in the field means not given: "--range 18" matches at i = 1 and
      // stores 2.
      options->*option.field = i + 1;
      return true;
    }
    // The list is complete only when no word matched, which is when the message needs it:
    // "12|18|24".
    allowed += (i ? "|" : "") + std::string(option.words[i]);
  }
  return fail(error, std::string("bad value '") + text + "' for " + option.name + " (" + allowed +
                         ")");
}

struct CommandName {
  const char* name;
  HostOptions::Command command;
  int arguments;  // positional arguments after the command
};

const CommandName commands[] = {
    {"play", HostOptions::play, 1},     {"render", HostOptions::render, 2},
    {"config", HostOptions::config, 1}, {"about", HostOptions::about, 1},
    {"stats", HostOptions::stats, 1},
};

}  // namespace

bool parseOptions(int argc, char** argv, HostOptions* options, std::string* error) {
  *options = HostOptions{};
  if (argc < 2) return fail(error, "no command given (play, render, config, about or stats)");
  const CommandName* command = nullptr;
  for (const CommandName& candidate : commands)
    if (strcmp(argv[1], candidate.name) == 0) command = &candidate;
  if (!command) return fail(error, std::string("unknown command '") + argv[1] + "'");
  options->command = command->command;
  unsigned mask = 1u << command->command;

  // Two places match the largest argument count in the commands table; the check before each store
  // keeps the index inside.
  std::string positional[2];
  int positionalCount = 0;
  for (int i = 2; i < argc; ++i) {
    const char* arg = argv[i];
    // Only a double dash marks an option, so a lone "-" is taken as a positional name.
    if (strncmp(arg, "--", 2) != 0) {
      if (positionalCount == command->arguments)
        return fail(error, std::string("unexpected argument '") + arg + "' for " + command->name);
      positional[positionalCount++] = arg;
      continue;
    }
    // For the other commands this falls through to the tables, which do not hold it, and ends as
    // an unknown option.
    if (strcmp(arg, "--no-dsp") == 0 && (mask & (onPlay | onRender))) {
      options->noDsp = true;
      continue;
    }
    bool known = false;
    for (const IntegerOption& option : integerOptions) {
      if (strcmp(arg, option.name) != 0 || !(mask & option.commands)) continue;
      if (i + 1 >= argc) return fail(error, std::string("option ") + arg + " needs a value");
      // The ++i consumes the value, so "--pan -20" never has its -20 read as an argument of its
      // own. A repeated option overwrites the earlier value.
      if (!parseInteger(argv[++i], option.low, option.high, &(options->*option.field)))
        return fail(error, std::string("bad value '") + argv[i] + "' for " + arg + " (an integer " +
                               std::to_string(option.low) + ".." + std::to_string(option.high) +
                               ")");
      known = true;
    }
    for (const TextOption& option : textOptions) {
      if (strcmp(arg, option.name) != 0 || !(mask & option.commands)) continue;
      // An empty value is refused because an empty string in these fields means not given, and the
      // checks below rely on that.
      if (i + 1 >= argc || argv[i + 1][0] == '\0')
        return fail(error, std::string("option ") + arg + " needs a value");
      options->*option.field = argv[++i];
      known = true;
    }
    for (const ChoiceOption& option : choiceOptions) {
      if (strcmp(arg, option.name) != 0 || !(mask & (onPlay | onRender))) continue;
      if (i + 1 >= argc) return fail(error, std::string("option ") + arg + " needs a value");
      if (!parseChoice(option, argv[++i], options, error)) return false;
      known = true;
    }
    // An option that exists but belongs to another command also ends here, such as --volume with
    // render.
    if (!known) return fail(error, std::string("unknown option '") + arg + "' for " + command->name);
  }
  if (positionalCount < command->arguments)
    return fail(error, std::string(command->name) +
                           (command->command == HostOptions::render ? " needs IN and OUT.wav"
                            : command->command == HostOptions::config ||
                                    command->command == HostOptions::about
                                ? " needs a plug-in library"
                                : " needs an audio file"));
  // Checked after the loop, so the order in which the two were typed does not matter.
  if (options->noDsp && !options->dspPath.empty())
    return fail(error, "--dsp and --no-dsp exclude each other");
  if (options->noDsp && (options->range || options->speed || options->bass ||
                         !options->statePath.empty()))
    return fail(error, "the leveller's options (--range, --compression, --max-eq, --state) "
                       "need a DSP: not with --no-dsp");
  // A negative toMs means to the end and is exempt. Equal times are refused too: --from 500 --to
  // 500 would leave an empty span.
  if (options->command == HostOptions::stats && options->toMs >= 0 &&
      options->toMs <= options->fromMs)
    return fail(error, "--to must lie after --from");
  if (command->command == HostOptions::config || command->command == HostOptions::about)
    options->pluginPath = positional[0];
  else
    options->inputPath = positional[0];
  // Empty for every command but render, the only one that takes a second positional argument.
  options->outputPath = positional[1];
  return true;
}
