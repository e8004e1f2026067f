// Where an output file goes, settled before anything is read or played, so that a name that
// cannot be written fails at once:
//   - a regular file (or a new name) is written whole or not at all: the bytes go to a
//     temporary file of its own beside it (atomic_file.h), renamed over it only when
//     everything was written; a file this user may not write is refused;
//   - a symbolic link is written through to its target (the link stays a link), on Windows
//     as the handle names the file it leads to;
//   - standard output ("-"), a FIFO or a device is written in place, never replaced; so is
//     an open pipe or terminal behind /dev/stdout, /dev/fd/N or /proc/self/fd/N, while a
//     regular file behind them is replaced whole as its own name would be;
//   - a folder, or a name in a folder that does not exist, is refused.
// Messages name the output as the user typed it. Used by one thread at a time.
#pragma once
#include <string>

struct OutputTarget {
  std::string name;        // as typed; "-" is standard output
  std::string finalPath;   // the file that ends up holding the output
  std::string writePath;   // where the bytes go until commit (finalPath itself when direct)
  bool direct = false;     // standard output, a FIFO or a device
  bool toStandardOutput = false;
};

// Checks the name and, for a file, creates the temporary file (so that a folder that cannot be
// written is found now).
bool prepareOutputTarget(const std::string& name, OutputTarget* target, std::string* error);
// Puts a complete file in place (nothing to do for a direct output).
bool commitOutputTarget(const OutputTarget& target, std::string* error);
// Leaves nothing behind (a direct output keeps what it was sent).
void discardOutputTarget(const OutputTarget& target);
// "-" and the names of standard output's own descriptor (/dev/stdout, /dev/fd/1,
// /proc/self/fd/1): written to it when it is a pipe, a terminal or a device.
bool namesStandardOutput(const std::string& name);
// The lower-case extension of the name, without the dot ("" if none); a name without one
// takes that of the file it leads to.
std::string outputExtension(const OutputTarget& target);

// An output target that is discarded unless committed: what a command holds, so that every way
// out of it but a commit leaves nothing behind. It moves, it is not copied.
struct PendingOutput;
// prepareOutputTarget into an owner; commitOutput puts it in place (a failed commit leaves it
// to be discarded); discardOutput removes it now rather than at the owner's end (safe twice).
bool prepareOutput(const std::string& name, PendingOutput* output, std::string* error);
bool commitOutput(PendingOutput* output, std::string* error);
void discardOutput(PendingOutput* output);

struct PendingOutput {
  OutputTarget target;
  bool settled = false;  // committed or discarded: nothing left to do

  PendingOutput() = default;
  PendingOutput(PendingOutput&& other) noexcept { *this = static_cast<PendingOutput&&>(other); }
  PendingOutput& operator=(PendingOutput&& other) noexcept;
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;
  ~PendingOutput() { discardOutput(this); }
};
