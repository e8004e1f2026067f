// Whether this user may write a file or make one in a folder, asked before a run starts so
// that it refuses at once, as cp and sox do, rather than after minutes of audio. A question
// only: the write itself still reports its own failure. Plain functions; any thread.
#pragma once
#include <string>

// True when the file exists and this user may not write it (as cp and sox refuse it).
bool writeProtected(const std::string& path);
// True when a new file can be made in the folder.
bool folderWritable(const std::string& folder);
