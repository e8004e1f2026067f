// Where plivox finds its default plug-ins and keeps what outlives a run, decided here alone.
//
// plivox is installed when it runs from the installed layout of a prefix: no leveller beside
// the executable, and one in the prefix's plug-in folder (bin/plivox and lib/plivox/bandride.so,
// as cmake --install and the Debian package lay them out; native build only). An installed
// plivox writes nothing beside its binaries, also as root:
//   - play's learnt gains:  $XDG_STATE_HOME/plivox/plugin.ini (default ~/.local/state/plivox/),
//     the folders made when a play first needs them, with mode 0700 as XDG base directories
//     should be (less what the umask takes);
//   - the output plug-in's settings: $XDG_CONFIG_HOME/plivox/plivox.ini (default
//     ~/.config/plivox/), only read: the native build has no settings dialog to write them.
// A relative XDG path is not used (XDG counts it as not set). Anywhere else (a build
// tree, the Windows zip, a folder holding the plug-ins beside plivox) both files stay where the
// player keeps them: plugin.ini beside the leveller, the player's INI beside the executable.
// Runs on the host's one thread.
#pragma once
#include <string>

// The default plug-in `name` ("devsink", "bandride"): in the plug-in folder of the layout.
std::string pluginBesideHost(const char* name);

// The plugin.ini that play keeps the learnt gains of `library` in (see the header); false
// with a line naming the folder and the reason when that home cannot be had.
bool levellerStateFile(const std::string& library, std::string* path, std::string* problem);

// Makes the output plug-in read its settings from the home above (the stand-in reports the
// program's file name in the config home, and the plug-in takes its INI's name from that).
// Nothing to do outside the installed layout; false with a line when the home cannot be had
// (the plug-in then reads its settings beside the executable, where the package puts none).
bool placeOutputSettings(std::string* problem);
