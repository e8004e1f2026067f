// What a host tells the stand-in about profile files: native build only, the plug-ins never
// include this header.
//
// Profile files in a host's scratch folder. A host that runs a plug-in from a private folder
// of its own, removed when the run ends, marks it here, so that the plug-in's
// WritePrivateProfileString calls there are not each flushed to disk: they are still written whole and renamed into place, so a profile call
// never reads half a file, but the old file is removed just before the rename (a rename over a
// file makes ext4 write the new one out at once), and a crash or a power cut may lose them,
// which a folder that dies with its run does not mind. Every other profile file keeps its
// flush and its plain rename. One folder at a time per process.
#pragma once
#include <windows.h>

// Profile files directly in `folder` are scratch from now on; NULL, "" or a folder that does
// not exist clears the mark.
WINSIM_API void winsimSetScratchFolder(const char* folder);

// The path that GetModuleFileNameA reports for the program itself (NULL or "": the real one).
// A plug-in that names its INI file after the program's (the player's INI) then keeps it
// there: an installed host puts it in the user's config folder, and tests keep the INI files
// of processes side by side apart. Libraries are still found beside the real program.
WINSIM_API void winsimSetProgramPath(const char* path);
