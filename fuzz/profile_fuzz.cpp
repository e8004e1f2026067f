// The stand-in's profile-file parser on any file: the lists of sections and keys and every
// value read into buffers of several sizes stay within them and end as the platform ends
// them; a value written (or deleted) reads back so, and leaves every other value as it was.
#include <windows.h>

#include <string.h>
#include <strings.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"

namespace {

constexpr char guard = '\x5A';
constexpr size_t readSizes[] = {1, 2, 3, 9, 4096};
constexpr size_t nameLimit = 8;  // sections, and keys of each, looked at per input

std::string file;  // the scratch path of the profile file

// A NUL-separated list (sections or keys) read into buffers of each size; the whole list.
std::vector<std::string> readList(const char* section) {
  std::vector<std::string> whole;
  for (size_t size : readSizes) {
    std::vector<char> buffer(size + 8, guard);
    DWORD length = GetPrivateProfileStringA(section, nullptr, "", buffer.data(), (DWORD)size,
                                            file.c_str());
    for (size_t i = size; i < buffer.size(); ++i)
      FUZZ_CHECK(buffer[i] == guard, "list written past its buffer of %zu", size);
    // Whole: names each with its NUL, then one more. Cut: size - 2 characters, then two NULs.
    FUZZ_CHECK(length < size, "list length %u in a buffer of %zu", (unsigned)length, size);
    FUZZ_CHECK(buffer[length] == '\0', "list not ended");
    FUZZ_CHECK(length == 0 || buffer[length - 1] == '\0' ||
                   (length == size - 2 && buffer[length + 1] == '\0'),
               "list of length %u not ended by two NULs in a buffer of %zu", (unsigned)length, size);
    if (size == 4096 && length < size - 2) {
      // By the count: an empty name (a line "=value") is a name too.
      for (const char* p = buffer.data(); p < buffer.data() + length; p += strlen(p) + 1)
        whole.emplace_back(p);
    }
  }
  return whole;
}

// A value read into buffers of each size; the whole value (from the largest).
std::string readValue(const char* section, const char* key) {
  std::string whole;
  for (size_t size : readSizes) {
    std::vector<char> buffer(size + 8, guard);
    DWORD length = GetPrivateProfileStringA(section, key, "dflt", buffer.data(), (DWORD)size,
                                            file.c_str());
    FUZZ_CHECK(length < size, "value length %u in a buffer of %zu", (unsigned)length, size);
    FUZZ_CHECK(buffer[length] == '\0', "value not ended");
    for (size_t i = size; i < buffer.size(); ++i)
      FUZZ_CHECK(buffer[i] == guard, "value written past its buffer of %zu", size);
    if (size == 4096) whole.assign(buffer.data(), length);
  }
  return whole;
}

using Values = std::map<std::pair<std::string, std::string>, std::string>;

// Every value reachable through the first sections and their first keys.
Values readAll(std::vector<std::string>* sections) {
  Values values;
  *sections = readList(nullptr);
  if (sections->size() > nameLimit) sections->resize(nameLimit);
  for (const std::string& section : *sections) {
    std::vector<std::string> keys = readList(section.c_str());
    if (keys.size() > nameLimit) keys.resize(nameLimit);
    for (const std::string& key : keys)
      values[{section, key}] = readValue(section.c_str(), key.c_str());
  }
  return values;
}

void readOther(const std::string& section, const std::string& key) {
  GetPrivateProfileIntA(section.c_str(), key.c_str(), -7, file.c_str());
  // Records of the size that the value's length suggests, and one byte shorter.
  std::string value = readValue(section.c_str(), key.c_str());
  const size_t matching = value.size() >= 2 ? (value.size() - 2) / 2 : 0;
  for (size_t size : {matching, matching + 1}) {
    if (size > 512) continue;
    std::vector<BYTE> record(size + 8, 0x5A);
    GetPrivateProfileStructA(section.c_str(), key.c_str(), record.data(), (UINT)size, file.c_str());
    for (size_t i = size; i < record.size(); ++i)
      FUZZ_CHECK(record[i] == 0x5A, "record written past its %zu bytes", size);
  }
}

void expectUnchangedBut(const Values& before, const Values& after,
                        const std::pair<std::string, std::string>& changed) {
  for (const auto& entry : before) {
    if (strcasecmp(entry.first.first.c_str(), changed.first.c_str()) == 0 &&
        strcasecmp(entry.first.second.c_str(), changed.second.c_str()) == 0)
      continue;
    auto found = after.find(entry.first);
    FUZZ_CHECK(found != after.end(), "[%s] %s lost by a write of another key",
               entry.first.first.c_str(), entry.first.second.c_str());
    FUZZ_CHECK(found->second == entry.second, "[%s] %s changed by a write of another key",
               entry.first.first.c_str(), entry.first.second.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (file.empty()) file = fuzz::scratchFolder() + "/profile.ini";
  fuzz::writeFile(file, data, size);

  std::vector<std::string> sections;
  Values before = readAll(&sections);
  for (const auto& entry : before) readOther(entry.first.first, entry.first.second);

  // Names are C strings: in a file with a NUL byte the lists show the pieces of a name as
  // names of their own, which a write cannot keep apart, so such files are only read.
  if (memchr(data, 0, size) != nullptr) return 0;

  // A write into the first section (or a new one) under an existing or a new key. Names with
  // characters that a profile line cannot hold as a name are not written.
  std::string section = sections.empty() ? "New" : sections[0];
  std::vector<std::string> keys = sections.empty() ? std::vector<std::string>() : readList(section.c_str());
  std::string key = keys.empty() || size % 3 == 0 ? "Fresh" : keys[0];
  bool writable = !section.empty() && section.find_first_of("[]\r\n") == std::string::npos &&
                  section.front() > ' ' && section.back() > ' ' && !key.empty() &&
                  key.find_first_of("=[\r\n") == std::string::npos && key.front() > ' ' &&
                  key.back() > ' ' && key[0] != ';';
  if (!writable) return 0;
  const std::string value = "v" + std::to_string(size);
  FUZZ_CHECK(WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), file.c_str()),
             "write refused");
  FUZZ_CHECK(readValue(section.c_str(), key.c_str()) == value, "[%s] %s does not read back",
             section.c_str(), key.c_str());
  std::vector<std::string> ignored;
  Values afterWrite = readAll(&ignored);
  expectUnchangedBut(before, afterWrite, {section, key});

  FUZZ_CHECK(WritePrivateProfileStringA(section.c_str(), key.c_str(), nullptr, file.c_str()),
             "delete refused");
  // A delete takes the first line of the key; a second line of the same key then shows.
  size_t lines = 0;
  for (const std::string& name : readList(section.c_str())) lines += strcasecmp(name.c_str(), key.c_str()) == 0;
  FUZZ_CHECK(lines > 0 || readValue(section.c_str(), key.c_str()) == "dflt", "[%s] %s still there",
             section.c_str(), key.c_str());
  expectUnchangedBut(afterWrite, readAll(&ignored), {section, key});
  return 0;
}
