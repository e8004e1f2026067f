// Output names: a temporary file renamed over the target (atomic_file.h) for files, links
// followed, pipes and devices written in place. Used by one thread at a time; no state of its
// own.
#include "output_target.h"

#include <filesystem>
#include <system_error>

#include "atomic_file.h"
#include "file_identity.h"
#include "file_names.h"

namespace fs = std::filesystem;

namespace {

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
  std::string resolved;
  if (!followLinks(name, &resolved, error)) return false;
  std::error_code code;
  fs::path path = filePath(resolved);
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
  if (writeProtected(target->finalPath))
    return fail(error, "cannot write " + name + ": permission denied (the file is write-protected)");
  return createTempBeside(target->finalPath, name, &target->writePath, error);
}

bool commitOutputTarget(const OutputTarget& target, std::string* error) {
  if (target.direct) return true;
  return commitTemp(target.writePath, target.finalPath, target.name, error);
}

void discardOutputTarget(const OutputTarget& target) {
  if (target.direct || target.writePath.empty()) return;
  removeTemp(target.writePath);
}

std::string outputExtension(const OutputTarget& target) {
  std::string extension = utf8Name(filePath(target.name).extension());
  if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
  for (char& c : extension) c = (char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension;
}
