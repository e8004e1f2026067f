// Appends call lines to the log named by PLIVOX_CONTRACT_LOG; opened per line so that the
// output and the DSP plug-in, two libraries, interleave their lines in call order.
// Called on the host's thread.
#include "contract_log.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

void appendLine(const char* prefix, const char* format, va_list args) {
  const char* path = getenv("PLIVOX_CONTRACT_LOG");
  if (!path || !*path) return;
  FILE* file = fopen(path, "a");
  if (!file) return;
  fputs(prefix, file);
  vfprintf(file, format, args);
  fputc('\n', file);
  fclose(file);
}

}  // namespace

void logCall(const char* format, ...) {
  va_list args;
  va_start(args, format);
  appendLine("", format, args);
  va_end(args);
}

void logViolation(const char* format, ...) {
  va_list args;
  va_start(args, format);
  appendLine("VIOLATION ", format, args);
  va_end(args);
}

long environmentInteger(const char* name, long fallback) {
  const char* text = getenv(name);
  return text && *text ? strtol(text, nullptr, 10) : fallback;
}
