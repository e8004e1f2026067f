// wsprintfA: the Windows subset of printf, without floating point, writing at most 1024 bytes
// (the NUL included) as Windows does. No state.
//
// Conversions: %c %d %i %u %x %X %s and %%, with the flags '-' (left-align), '0' (zero pad)
// and '#' (0x before hex), a width, a precision (characters of a string, digits of a number)
// and the sizes 'l' and 'h'. Win32 longs are 32 bits, so 'l' reads the same int as none.
#include <windows.h>

#include <stdarg.h>
#include <string.h>

namespace {

const size_t outputCapacity = 1024;

struct Output {
  char* buffer;
  size_t length = 0;
  void put(char c) {
    if (length < outputCapacity - 1) buffer[length++] = c;
  }
  void put(const char* text, size_t count) {
    for (size_t i = 0; i < count; ++i) put(text[i]);
  }
  void pad(char c, int count) {
    for (int i = 0; i < count; ++i) put(c);
  }
};

struct Spec {
  bool leftAlign = false;
  bool zeroPad = false;
  bool hexPrefix = false;
  int width = 0;
  int precision = -1;
  bool isShort = false;
};

void putField(Output& out, const Spec& spec, const char* prefix, const char* body, size_t bodyLength,
              int zeros) {
  size_t prefixLength = strlen(prefix);
  int used = static_cast<int>(prefixLength + bodyLength) + zeros;
  int padding = spec.width > used ? spec.width - used : 0;
  if (!spec.leftAlign && !spec.zeroPad) out.pad(' ', padding);
  out.put(prefix, prefixLength);
  if (!spec.leftAlign && spec.zeroPad) out.pad('0', padding);
  out.pad('0', zeros);
  out.put(body, bodyLength);
  if (spec.leftAlign) out.pad(' ', padding);
}

void putNumber(Output& out, Spec spec, char type, int value) {
  bool isSigned = type == 'd' || type == 'i';
  uint32_t magnitude;
  const char* prefix = "";
  if (spec.isShort) value = isSigned ? static_cast<int16_t>(value) : static_cast<uint16_t>(value);
  if (isSigned && value < 0) {
    magnitude = 0u - static_cast<uint32_t>(value);
    prefix = "-";
  } else {
    magnitude = static_cast<uint32_t>(value);
  }
  const char* digits = type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  uint32_t base = (type == 'x' || type == 'X') ? 16 : 10;
  if (base == 16 && spec.hexPrefix && magnitude != 0) prefix = type == 'X' ? "0X" : "0x";
  char text[16];
  size_t length = 0;
  do {
    text[sizeof text - 1 - length++] = digits[magnitude % base];
    magnitude /= base;
  } while (magnitude);
  int zeros = spec.precision > static_cast<int>(length) ? spec.precision - static_cast<int>(length) : 0;
  if (spec.precision >= 0) spec.zeroPad = false;
  putField(out, spec, prefix, text + sizeof text - length, length, zeros);
}

}  // namespace

int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  Output out{buffer};
  va_list arguments;
  va_start(arguments, format);
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      out.put(*p);
      continue;
    }
    ++p;
    Spec spec;
    for (;; ++p) {
      if (*p == '-') spec.leftAlign = true;
      else if (*p == '0') spec.zeroPad = true;
      else if (*p == '#') spec.hexPrefix = true;
      else break;
    }
    for (; *p >= '0' && *p <= '9'; ++p) spec.width = spec.width * 10 + (*p - '0');
    if (*p == '.') {
      spec.precision = 0;
      for (++p; *p >= '0' && *p <= '9'; ++p) spec.precision = spec.precision * 10 + (*p - '0');
    }
    if (*p == 'l') {
      ++p;
    } else if (*p == 'h') {
      spec.isShort = true;
      ++p;
    }
    switch (*p) {
      case 'd': case 'i': case 'u': case 'x': case 'X':
        putNumber(out, spec, *p, va_arg(arguments, int));
        break;
      case 'c': {
        char c = static_cast<char>(va_arg(arguments, int));
        spec.zeroPad = false;
        putField(out, spec, "", &c, 1, 0);
        break;
      }
      case 's': {
        const char* text = va_arg(arguments, const char*);
        if (!text) text = "(null)";
        size_t length = strlen(text);
        if (spec.precision >= 0 && static_cast<size_t>(spec.precision) < length) length = spec.precision;
        spec.zeroPad = false;
        putField(out, spec, "", text, length, 0);
        break;
      }
      case '\0':  // a lone '%' at the end
        --p;
        break;
      default:  // "%%" and anything unknown: the character itself
        out.put(*p);
        break;
    }
  }
  va_end(arguments);
  buffer[out.length] = '\0';
  return static_cast<int>(out.length);
}
