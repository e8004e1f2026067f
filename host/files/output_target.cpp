// Output names: partial file and rename for files, links followed, pipes and devices written in
// place. Used by one thread at a time; no state of its own.
#include "output_target.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <system_error>

#include "file_names.h"

namespace fs = std::filesystem;

namespace {

const int maxLinks = 40;  // as the kernel's own limit for a chain of links

bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

}  // namespace

bool prepareOutputTarget(const std::string& name, OutputTarget* target, std::string* error) {
  *target = OutputTarget{};
  target->name = name;
  if (name == "-") {
    target->direct = target->toStandardOutput = true;
    return true;
  }
  std::error_code code;
  fs::path path = filePath(name);
  // Follow links by hand: a dangling link names the file to create.
  for (int links = 0; fs::is_symlink(fs::symlink_status(path, code)); ++links) {
    if (links == maxLinks) return fail(error, "cannot write " + name + ": too many levels of links");
    fs::path next = fs::read_symlink(path, code);
    if (code) return fail(error, "cannot write " + name + ": " + code.message());
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  fs::file_status status = fs::status(path, code);
  if (fs::is_directory(status)) return fail(error, "cannot write " + name + ": it is a folder");
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    // A FIFO, a device or a socket: written as it is.
    target->direct = true;
    target->finalPath = target->writePath = utf8Name(path);
    return true;
  }
  fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  if (!fs::is_directory(folder, code))
    return fail(error, "cannot write " + name + ": the folder " + utf8Name(folder) +
                           " does not exist");
  target->finalPath = utf8Name(path);
  target->writePath = target->finalPath + ".partial";
  FILE* probe = openFile(target->writePath, "wb");
  if (!probe) return fail(error, "cannot write " + name + ": " + strerror(errno));
  fclose(probe);
  return true;
}

bool commitOutputTarget(const OutputTarget& target, std::string* error) {
  if (target.direct) return true;
  std::error_code code;
  fs::rename(filePath(target.writePath), filePath(target.finalPath), code);
  if (code) {
    discardOutputTarget(target);
    return fail(error, "cannot write " + target.name + ": " + code.message());
  }
  return true;
}

void discardOutputTarget(const OutputTarget& target) {
  if (target.direct || target.writePath.empty()) return;
  std::error_code code;
  fs::remove(filePath(target.writePath), code);
}

std::string outputExtension(const OutputTarget& target) {
  std::string extension = utf8Name(filePath(target.name).extension());
  if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
  for (char& c : extension) c = (char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension;
}
