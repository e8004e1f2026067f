// Output names: a temporary file renamed over the target (atomic_file.h) for files, links
// followed, pipes and devices written in place. Used by one thread at a time; no state of its
// own.
#include "output_target.h"

#include <filesystem>
#include <system_error>

#include "atomic_file.h"
#include "file_identity.h"
#include "file_names.h"
#include "write_permission.h"

namespace fs = std::filesystem;

namespace {

bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

}  // namespace

bool namesStandardOutput(const std::string& name) {
  return name == "-" || name == "/dev/stdout" || name == "/dev/fd/1" || name == "/proc/self/fd/1";
}

bool prepareOutputTarget(const std::string& name, OutputTarget* target, std::string* error) {
  *target = OutputTarget{};
  target->name = name;
  if (name == "-") {
    target->direct = target->toStandardOutput = true;
    return true;
  }
  // The system's own view of the name first: /dev/stdout, /dev/fd/N and /proc/self/fd/N lead
  // to an open pipe or terminal that no name found by following the links by hand leads to.
  std::error_code code;
  fs::file_status seen = fs::status(filePath(name), code);
  if (fs::exists(seen) && !fs::is_regular_file(seen) && !fs::is_directory(seen)) {
    // A FIFO, a device, a socket or an open descriptor: written as it is.
    target->direct = true;
    target->toStandardOutput = namesStandardOutput(name);
    target->finalPath = target->writePath = name;
    return true;
  }
  std::string resolved;
  if (!followLinks(name, &resolved, error)) return false;
  fs::path path = filePath(resolved);
  if (fs::is_directory(fs::status(path, code)))
    return fail(error, "cannot write " + name + ": it is a folder");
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

bool prepareOutput(const std::string& name, PendingOutput* output, std::string* error) {
  discardOutput(output);
  output->settled = false;
  return prepareOutputTarget(name, &output->target, error);
}

bool commitOutput(PendingOutput* output, std::string* error) {
  output->settled = commitOutputTarget(output->target, error);
  return output->settled;
}

void discardOutput(PendingOutput* output) {
  if (output->settled) return;
  discardOutputTarget(output->target);
  output->settled = true;
}

PendingOutput& PendingOutput::operator=(PendingOutput&& other) noexcept {
  if (this == &other) return *this;
  discardOutput(this);
  target = other.target;
  settled = other.settled;
  other.settled = true;
  return *this;
}

std::string outputExtension(const OutputTarget& target) {
  // A name without one (/dev/stdout open on a file, a link) takes that of the file it leads to.
  fs::path name = filePath(target.name);
  if (!name.has_extension() && !target.direct) name = filePath(target.finalPath);
  std::string extension = utf8Name(name.extension());
  if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
  for (char& c : extension) c = (char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension;
}
