// What a host tells the stand-in about profile files: native build only, the plug-ins never
// include this header.
//
// Profile files in a host's scratch folder. A host that runs a plug-in from a private folder
// of its own, removed when the run ends, marks it here, so that the plug-in's profile calls
// there do not each go to disk: each file is read from disk on its first use and then held in
// memory, where every later profile call of the process reads and writes it. The held files
// go to disk only when the host asks (winsimWriteScratchFiles), each whole but not flushed (a
// crash or a power cut may lose them, which a folder that dies with its run does not mind);
// clearing or moving the mark drops them. Plain file calls on such a file see the disk, and
// what they write there after its first profile call is not seen: a host seeds the file before
// that, and asks for the files before it reads with them what the profile calls wrote.
// Every other profile file keeps its flush and its write on every call. One folder at a time
// per process.
#pragma once
#include <windows.h>

// Profile files directly in `folder` are scratch from now on; NULL, "" or a folder that does
// not exist clears the mark. Either way the files held for the folder marked before are
// dropped, written or not.
WINSIM_API void winsimSetScratchFolder(const char* folder);

// The scratch files written since they were read go to disk now, each whole; the folder stays
// marked, and the next profile call on a file there reads it from disk again. FALSE (with
// GetLastError) when a file could not be written: what the disk holds of it is then old.
WINSIM_API BOOL winsimWriteScratchFiles(void);

// The path that GetModuleFileNameA reports for the program itself (NULL or "": the real one).
// A plug-in that names its INI file after the program's (the player's INI) then keeps it
// there: an installed host puts it in the user's config folder, and tests keep the INI files
// of processes side by side apart. Libraries are still found beside the real program.
WINSIM_API void winsimSetProgramPath(const char* path);
