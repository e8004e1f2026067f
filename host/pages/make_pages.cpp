// plivox_pages MAN_OUT COMPLETION_OUT: writes plivox's man page (roff) and its bash completion
// from the commands and the option table that the command line itself parses (options.cpp),
// so that neither can drift from --help. Run by the build; one thread. Each file is written
// beside its name and renamed into place, so a failed run leaves no half file.
#include <stdio.h>

#include <string>
#include <vector>

#include "commands.h"
#include "lv2_ports.h"
#include "options.h"

namespace {

// roff: a backslash is \e, a minus is \- (so that it is not a hyphen), and a line must not
// start with a control character.
std::string roff(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    // \& prints nothing but stops roff from reading the dot or quote as a request; the character
    // itself is still added by the chain below. So "a-b", newline, ".c" becomes "a\-b", newline,
    // "\&.c".
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    // Each character is looked at once, so the backslashes added here are not escaped again. Pass
    // plain text only: a second pass would turn \- into \e\-.
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
    lineStart = c == '\n';
  }
  return out;
}

std::string joined(const std::vector<std::string>& words, const char* between) {
  std::string text;
  // The separator goes in only once text holds something: play and render with ", " give "play,
  // render", and an empty list gives an empty string.
  for (const std::string& word : words) text += (text.empty() ? "" : between) + word;
  return text;
}

// Every file plivox reads or writes beyond the ones named on its command line, and the
// variables that place them (state_homes.h decides the homes).
std::string filesAndEnvironment(void) {
  const char* const files[][2] = {
      {"$XDG_STATE_HOME/plivox/plugin.ini",
       "The leveller's learnt gains for an installed plivox (default\n"
       "~/.local/state/plivox/plugin.ini). play reads it at its start and writes the three\n"
       "gains back at its end, once audio has reached the leveller; the folders are made on\n"
       "the first play (mode 0700). Neither render nor a run with --state uses it. When it\n"
       "cannot be used, one warning says why and the play goes on without keeping the gains."},
      {"$XDG_CONFIG_HOME/plivox/plivox.ini",
       "The output plug-in's settings for an installed plivox (default\n"
       "~/.config/plivox/plivox.ini; section [Out_mm2], key ConfigStruct2), read when play\n"
       "opens the device. plivox never writes it: the settings dialog is the Windows build's."},
      {"plugin.ini, plivox.ini beside the binaries",
       "The same two files when plivox runs beside its plug-ins (a build tree, the Windows\n"
       "zip): plugin.ini in the leveller's folder, plivox.ini beside plivox, as the player\n"
       "keeps them (the same warning when plugin.ini cannot be written)."},
      {"lib/plivox/ of the prefix",
       "The default plug-ins of an installed plivox (/usr/lib/plivox from the Debian\n"
       "package), found from plivox's own folder. Nothing is ever written there."},
      {"FILE of --state",
       "Read at the start of the run under a lock held until its end, replaced whole with the\n"
       "learnt gains once the run's output is in place."},
      {"$TMPDIR/plivox-leveller-*",
       "A private folder per run with a DSP, holding the DSP (a copy, or a hard link to\n"
       "it) and its plugin.ini; removed at the end of the run (a killed run's, by the next\n"
       "run)."},
  };
  std::string text = ".SH FILES\n";
  // .TP takes the next line as the tag and indents what follows, so the tag has to stay on one
  // line; only the description may hold line breaks.
  for (const auto& file : files) text += ".TP\n.I " + roff(file[0]) + "\n" + roff(file[1]) + "\n";
  const char* const variables[][2] = {
      {"XDG_STATE_HOME", "The folder of the leveller's learnt gains (above); a path that is not\n"
                         "absolute is not used: XDG counts it as not set."},
      {"XDG_CONFIG_HOME", "The folder of the output plug-in's settings (above); likewise."},
      {"HOME", "Holds the two folders' defaults, ~/.local/state and ~/.config."},
      {"TMPDIR", "Where the private folders go (default /tmp)."},
      {"LV2_PATH", "Not read by plivox: LV2 hosts look for bandride.lv2 in its folders\n"
                   "(by default ~/.lv2, /usr/local/lib/lv2 and /usr/lib/lv2)."},
  };
  text += ".SH ENVIRONMENT\n";
  for (const auto& variable : variables)
    text += ".TP\n.B " + roff(variable[0]) + "\n" + roff(variable[1]) + "\n";
  return text;
}

std::string manPage(void) {
  const std::vector<CommandDescription> commands = commandDescriptions();
  const std::vector<OptionDescription> options = optionDescriptions();
  // The fields are title, section, date, source and manual. The date is empty, so the page does
  // not change with the day of the build. versionText goes in without roff().
  std::string page = std::string(".TH PLIVOX 1 \"\" \"") + versionText + "\" \"User Commands\"\n";
  page += ".nh\n";  // file names are not to be hyphenated
  page += ".SH NAME\nplivox \\- play, render and measure audio through Plivox plug-ins\n";
  page += ".SH SYNOPSIS\n";
  // Synopses and summaries go through roff(), but command names go in as they stand, so a name
  // must hold nothing that roff treats specially. The fixed text around them has its minus signs
  // escaped by hand.
  for (const CommandDescription& command : commands)
    page += ".B plivox " + command.name + "\n" + roff(command.synopsis) + "\n.br\n";
  page += ".B plivox \\-\\-version\n.br\n.B plivox\n[CMD] \\-\\-help\n";
  page += ".SH DESCRIPTION\n"
          "plivox loads a Plivox output plug-in and a DSP plug-in and plays, renders or measures\n"
          "audio files through them. By default it uses the leveller (bandride) and the waveOut\n"
          "output (devsink) that were installed with it.\n";
  page += ".SH COMMANDS\n";
  for (const CommandDescription& command : commands)
    page += ".TP\n.B " + command.name + "\n" + roff(command.summary) + "\n";
  page += ".SH OPTIONS\n";
  for (const OptionDescription& option : options) {
    // The tag line is built in pieces: a short name -x, a name --example and a value N give ".B
    // \-x, \-\-example \fIN\fR". The font escapes stay outside roff(), which would print them as
    // text.
    page += ".TP\n.B ";
    if (!option.shortName.empty()) page += roff(option.shortName) + ", ";
    page += roff(option.name);
    if (!option.value.empty()) page += " \\fI" + roff(option.value) + "\\fR";
    page += "\n" + roff(option.help) + "\n.br\nCommands: " + joined(option.commands, ", ") + ".\n";
  }
  page += ".TP\n.BR \\-h \", \" \\-\\-help\nthe usage, or the options of the command named\n";
  page += ".TP\n.BR \\-V \", \" \\-\\-version\nthe version and the audio library behind it\n";
  // 143 and 129 are written out: 128 plus the signal number, 15 for SIGTERM and 1 for SIGHUP.
  // Unlike the three constants, they do not follow a change in the code.
  page += ".SH EXIT STATUS\n0 on success; " + std::to_string(exitFailure) +
          " when a file, a plug-in or the device failed; " + std::to_string(exitBadUsage) +
          " when the command line is wrong; " + std::to_string(exitInterrupted) +
          " (143, 129) when stopped by SIGINT (SIGTERM, SIGHUP).\n";
  page += filesAndEnvironment();
  page += ".SH EXAMPLES\n";
  const char* const examples[][2] = {
      {"plivox play song.flac", "through the leveller and devsink; the learnt gains are kept"},
      {"plivox render concert.flac levelled.flac", "the output's format follows its extension"},
      {"plivox render album/*.flac -o levelled/ -j 4", "every file from the same state, four at a time"},
      {"plivox render show.flac podcast.flac --target -16 --ceiling -1",
       "to -16 LUFS with true peaks at or under -1 dBTP"},
      {"plivox stats song.wav --json", "levels and loudness as one JSON object"},
  };
  for (const auto& example : examples)
    page += ".TP\n.B " + roff(example[0]) + "\n" + roff(example[1]) + "\n";
  page += ".SH LV2 PLUG-INS\n"
          "The leveller is installed as an LV2 bundle too, lib/lv2/bandride.lv2 of the prefix, "
          "for any LV2 host:\n.TP\n.B " +
          roff(BANDRIDE_LV2_URI_STEREO) + "\nstereo, with meters and presets\n.TP\n.B " +
          roff(BANDRIDE_LV2_URI_MONO) + "\nmono\n.PP\n" +
          roff("For example: lv2apply -i in.wav -o out.wav " BANDRIDE_LV2_URI_STEREO) + "\n";
  page += ".SH SEE ALSO\n.BR lv2info (1),\n.BR lv2apply (1)\n";
  return page;
}

// bash: the command first, then per command its options; after an option that takes a value,
// its choices or a file name; elsewhere file names.
std::string completion(void) {
  const std::vector<CommandDescription> commands = commandDescriptions();
  const std::vector<OptionDescription> options = optionDescriptions();
  std::vector<std::string> names;
  for (const CommandDescription& command : commands) names.push_back(command.name);
  // Word 1 is the command, so there compgen offers the command names that begin with what is
  // typed; from word 2 on, the script goes on to the cases below.
  std::string script =
      "# bash completion of plivox; generated from plivox's option table.\n"
      "_plivox() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} words\n"
      "  COMPREPLY=()\n"
      "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
      "    COMPREPLY=($(compgen -W '" + joined(names, " ") + " --help --version' -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  case $prev in\n";
  for (const OptionDescription& option : options) {
    // An option without a value gets no case, so the word after it is completed like any other.
    if (option.value.empty()) continue;
    script += "    " + option.name + (option.shortName.empty() ? "" : "|" + option.shortName) + ")\n";
    // The choices become one single-quoted word list that bash splits at blanks, so a choice must
    // hold neither a blank nor a single quote.
    if (!option.choices.empty())
      script += "      COMPREPLY=($(compgen -W '" + joined(option.choices, " ") + "' -- \"$cur\"))\n";
    else if (option.takesFile)
      script += "      COMPREPLY=($(compgen -f -- \"$cur\"))\n";
    // Returns in each case: a value with neither choices nor a file, such as a number, gets no
    // suggestions rather than option names.
    script += "      return ;;\n";
  }
  script += "  esac\n  case ${COMP_WORDS[1]} in\n";
  for (const CommandDescription& command : commands) {
    std::vector<std::string> words;
    for (const OptionDescription& option : options) {
      for (const std::string& name : option.commands) {
        // An option's table entry names its commands, so the list is turned round here: each
        // command collects the options that name it, in table order, with the short name after the
        // long one.
        if (name != command.name) continue;
        words.push_back(option.name);
        if (!option.shortName.empty()) words.push_back(option.shortName);
      }
    }
    words.push_back("--help");
    script += "    " + command.name + ") words='" + joined(words, " ") + "' ;;\n";
  }
  // After an unknown command nothing is offered. Otherwise a word that begins with a minus is
  // matched against words, and anything else against file names; -o filenames lets bash add the
  // slash after a folder and quote odd characters.
  script +=
      "    *) return ;;\n"
      "  esac\n"
      "  if [[ $cur == -* ]]; then\n"
      "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
      "  else\n"
      "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      "  fi\n"
      "}\n"
      "complete -o filenames -F _plivox plivox\n";
  return script;
}

bool writeWhole(const char* path, const std::string& text) {
  // The same folder means the same file system, which rename needs to swap the file in as one
  // step.
  const std::string partial = std::string(path) + ".partial";
  FILE* file = fopen(partial.c_str(), "wb");
  if (!file) return false;
  bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose writes out what is still buffered, so a full disk may show only here. It stands before
  // the && so that the file is closed even after a short write.
  written = fclose(file) == 0 && written;
  // rename runs only after a complete write. On either failure the partial file is removed, and a
  // file already at path keeps its content.
  if (!written || rename(partial.c_str(), path) != 0) {
    remove(partial.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fputs("usage: plivox_pages MAN_OUT COMPLETION_OUT\n", stderr);
    return 2;
  }
  // The man page comes first: if it fails, the completion is not tried; if only the completion
  // fails, the new man page stays.
  if (!writeWhole(argv[1], manPage()) || !writeWhole(argv[2], completion())) {
    fprintf(stderr, "plivox_pages: cannot write %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  return 0;
}
