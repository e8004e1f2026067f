// plivox_pages MAN_OUT COMPLETION_OUT: writes plivox's man page (roff) and its bash completion
// from the commands and the option table that the command line itself parses (options.cpp),
// so that neither can drift from --help. Run by the build; one thread. Each file is written
// beside its name and renamed into place, so a failed run leaves no half file.
#include <stdio.h>

#include <string>
#include <vector>

#include "commands.h"
#include "options.h"

namespace {

// roff: a backslash is \e, a minus is \- (so that it is not a hyphen), and a line must not
// start with a control character.
std::string roff(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
    lineStart = c == '\n';
  }
  return out;
}

std::string joined(const std::vector<std::string>& words, const char* between) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : between) + word;
  return text;
}

std::string manPage(void) {
  const std::vector<CommandDescription> commands = commandDescriptions();
  const std::vector<OptionDescription> options = optionDescriptions();
  std::string page = std::string(".TH PLIVOX 1 \"\" \"") + versionText + "\" \"User Commands\"\n";
  page += ".SH NAME\nplivox \\- play, render and measure audio through Plivox plug-ins\n";
  page += ".SH SYNOPSIS\n";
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
    page += ".TP\n.B ";
    if (!option.shortName.empty()) page += roff(option.shortName) + ", ";
    page += roff(option.name);
    if (!option.value.empty()) page += " \\fI" + roff(option.value) + "\\fR";
    page += "\n" + roff(option.help) + "\n.br\nCommands: " + joined(option.commands, ", ") + ".\n";
  }
  page += ".TP\n.BR \\-h \", \" \\-\\-help\nthe usage, or the options of the command named\n";
  page += ".TP\n.BR \\-V \", \" \\-\\-version\nthe version and the audio library behind it\n";
  page += ".SH EXIT STATUS\n0 on success; " + std::to_string(exitFailure) +
          " when a file, a plug-in or the device failed; " + std::to_string(exitBadUsage) +
          " when the command line is wrong; " + std::to_string(exitInterrupted) +
          " (143, 129) when stopped by SIGINT (SIGTERM, SIGHUP).\n";
  page += ".SH SEE ALSO\n.BR lv2info (1)\n";
  return page;
}

// bash: the command first, then per command its options; after an option that takes a value,
// its choices or a file name; elsewhere file names.
std::string completion(void) {
  const std::vector<CommandDescription> commands = commandDescriptions();
  const std::vector<OptionDescription> options = optionDescriptions();
  std::vector<std::string> names;
  for (const CommandDescription& command : commands) names.push_back(command.name);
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
    if (option.value.empty()) continue;
    script += "    " + option.name + (option.shortName.empty() ? "" : "|" + option.shortName) + ")\n";
    if (!option.choices.empty())
      script += "      COMPREPLY=($(compgen -W '" + joined(option.choices, " ") + "' -- \"$cur\"))\n";
    else if (option.takesFile)
      script += "      COMPREPLY=($(compgen -f -- \"$cur\"))\n";
    script += "      return ;;\n";
  }
  script += "  esac\n  case ${COMP_WORDS[1]} in\n";
  for (const CommandDescription& command : commands) {
    std::vector<std::string> words;
    for (const OptionDescription& option : options) {
      for (const std::string& name : option.commands) {
        if (name != command.name) continue;
        words.push_back(option.name);
        if (!option.shortName.empty()) words.push_back(option.shortName);
      }
    }
    words.push_back("--help");
    script += "    " + command.name + ") words='" + joined(words, " ") + "' ;;\n";
  }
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
  const std::string partial = std::string(path) + ".partial";
  FILE* file = fopen(partial.c_str(), "wb");
  if (!file) return false;
  bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  written = fclose(file) == 0 && written;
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
  if (!writeWhole(argv[1], manPage()) || !writeWhole(argv[2], completion())) {
    fprintf(stderr, "plivox_pages: cannot write %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  return 0;
}
