// Which files a run touches, by identity rather than by name: device and inode on POSIX,
// volume serial and file index from an opened handle (GetFileInformationByHandle) on Windows,
// so that no command writes onto its own input by any name (a second spelling, a link, a hard
// link, another letter case, a short name), and no two of its outputs are one file. A name
// still to be made is its folder's identity and the name in it, compared as the file system
// compares names. Plain functions, run on the host's one thread before anything is read or
// played.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct HostOptions;

// Follows a chain of links by hand (a dangling link names the file to create). On Windows,
// where the file calls show a link as the file it leads to, the name of an existing file is the
// final one its handle gives.
bool followLinks(const std::string& typed, std::string* resolved, std::string* error);

// Two names as the file system that holds them compares them: on Windows the full names
// (slashes, trailing dots and spaces, drive-relative forms settled) without regard to letter
// case; elsewhere byte for byte.
bool sameFileName(const std::string& a, const std::string& b);

#ifdef _WIN32
// A key for the file at `path` that outlives the file being replaced by a rename: its
// folder's identity and its name in that folder as sameFileName compares names. False when the
// folder cannot be opened.
bool folderEntryKey(const std::string& path, std::string* key);
#endif

// What the file system says of one existing file.
struct FileStamp {
  enum Kind { other, regular, folder };
  Kind kind = other;
  uint64_t device = 0, index = 0, size = 0;
  int64_t modifiedSeconds = 0;
  uint32_t modifiedNanoseconds = 0;
};
enum class Sameness { different, same, sameThroughView };
// One file, or one file seen through a view that gives it a device number of its own (a FUSE
// bindfs mount, say): the same inode, kind, size and modification time to the nanosecond on
// two devices. Two different files on two file systems may share an inode number; all four
// agree by chance so rarely that a refusal which says why costs less than a lost file.
Sameness compareStamps(const FileStamp& a, const FileStamp& b);

// A file of the run: what the user typed ("-": standard input, or standard output when
// written), its role for messages ("the input", "the state file"), and whether the run writes
// it.
struct RunFile {
  std::string typed;
  std::string role;
  bool written = false;
};

// False with one line naming both when two of `files` are one file and at least one of them
// is written. Standard input and output are compared by what they are open on.
bool checkDistinctFiles(const std::vector<RunFile>& files, std::string* error);
// The files that `options` name: inputs, OUT, the capture, the state file, the curve.
std::vector<RunFile> runFiles(const HostOptions& options);
