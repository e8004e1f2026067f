// Profile files in a host's scratch folder: native build only, the plug-ins never include this
// header. A host that runs a plug-in from a private folder of its own, removed when the run
// ends, marks it here, so that the plug-in's WritePrivateProfileString calls there are not
// each flushed to disk: they are still written whole and renamed into place, so a profile call
// never reads half a file, but the old file is removed just before the rename (a rename over a
// file makes ext4 write the new one out at once), and a crash or a power cut may lose them,
// which a folder that dies with its run does not mind. Every other profile file keeps its
// flush and its plain rename. One folder at a time per process.
#pragma once
#include <windows.h>

// Profile files directly in `folder` are scratch from now on; NULL, "" or a folder that does
// not exist clears the mark.
WINSIM_API void winsimSetScratchFolder(const char* folder);
