// Runs a DSP library in this process, as a player would, for comparison with plivox's output;
// and reads the keys of a plugin.ini. Test thread only.
#pragma once
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

// The DSP library at `path` run over `samples` in blocks of `blockFrames`, the last shorter,
// between its init and quit (so it reads and writes plugin.ini beside itself).
std::vector<uint8_t> dspBlockByBlock(const std::string& path, std::vector<int16_t> samples,
                                     int channels, int blockFrames);

// key -> value of one section of an INI file; empty when the file or section is missing.
std::map<std::string, std::string> iniSection(const std::string& path, const std::string& section);
