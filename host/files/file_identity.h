// Which files a run touches, by identity rather than by name: device and inode on POSIX,
// volume serial and file index (GetFileInformationByHandle) on Windows, so that no command
// writes onto its own input by any name (a second spelling, a link, a hard link), and no two of
// its outputs are one file. Plain functions, run on the host's one thread before anything is
// read or played.
#pragma once
#include <string>
#include <vector>

#include "options.h"

// Follows a chain of links by hand (a dangling link names the file to create).
bool followLinks(const std::string& typed, std::string* resolved, std::string* error);

// A file of the run: what the user typed, its role for messages ("the input", "the state
// file"), and whether the run writes it.
struct RunFile {
  std::string typed;
  std::string role;
  bool written = false;
};

// False with one line naming both when two of `files` are one file and at least one of them
// is written. Standard output ("-") as an output is compared by what it is open on.
bool checkDistinctFiles(const std::vector<RunFile>& files, std::string* error);
// The files that `options` name: inputs, OUT, the capture, the state file, the curve.
std::vector<RunFile> runFiles(const HostOptions& options);
