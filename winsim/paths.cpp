// File name translation for the calls that take a file name. No state, no lock.
#include "paths.h"

std::string winsim::nativePath(const char* fileName) {
  std::string path(fileName);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}
