// wsprintfA: the Windows subset of printf, without floating point, writing at most 1024 bytes
// (the NUL included) as Windows does. No state.
//
// %[-][#][0][width][.precision][l|h]type, the flags in that order, with the types c d i u x X
// s and %%. A width counts the digits and the sign but not the "0x" of '#'; a precision is the
// least number of digits of a number, or the most characters of a string (".0" means no limit).
// Sizes change nothing: Win32 longs are 32 bits, so 'l' reads the same int as none, and 'h'
// is ignored as the platform ignores it. An unknown type is copied and takes no argument.
// Output that fills the buffer (cut or not) ends with a NUL at byte 1023, and the result is
// then 1024, as on the platform.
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

struct Field {
  bool leftAlign = false;
  bool zeroPad = false;
  bool hexPrefix = false;
  int width = 0;
  int precision = 0;  // 0: none given (or ".0", which the platform treats alike)
};

void putNumber(Output& out, const Field& field, char type, int value) {
  bool negative = (type == 'd' || type == 'i') && value < 0;
  uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  bool hex = type == 'x' || type == 'X';
  const char* digitSet = type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  char text[16];
  int digits = 0;
  do {
    text[sizeof text - 1 - digits++] = digitSet[magnitude % (hex ? 16 : 10)];
    magnitude /= hex ? 16 : 10;
  } while (magnitude);
  int precisionZeros = field.precision > digits ? field.precision - digits : 0;
  int used = digits + precisionZeros + (negative ? 1 : 0);
  int padding = field.width > used ? field.width - used : 0;
  if (!field.leftAlign && !field.zeroPad) out.pad(' ', padding);
  if (hex && field.hexPrefix) out.put(type == 'X' ? "0X" : "0x", 2);
  if (negative) out.put('-');
  if (!field.leftAlign && field.zeroPad) out.pad('0', padding);
  out.pad('0', precisionZeros);
  out.put(text + sizeof text - digits, static_cast<size_t>(digits));
  if (field.leftAlign) out.pad(' ', padding);
}

void putText(Output& out, const Field& field, const char* text, size_t length) {
  int padding = field.width > static_cast<int>(length) ? field.width - static_cast<int>(length) : 0;
  if (!field.leftAlign) out.pad(' ', padding);
  out.put(text, length);
  if (field.leftAlign) out.pad(' ', padding);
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
    Field field;
    if (*p == '-') field.leftAlign = *p++ == '-';
    if (*p == '#') field.hexPrefix = *p++ == '#';
    if (*p == '0') field.zeroPad = *p++ == '0';
    for (; *p >= '0' && *p <= '9'; ++p) field.width = field.width * 10 + (*p - '0');
    if (*p == '.') {
      for (++p; *p >= '0' && *p <= '9'; ++p) field.precision = field.precision * 10 + (*p - '0');
    }
    if (*p == 'l' || *p == 'h') ++p;
    switch (*p) {
      case 'd': case 'i': case 'u': case 'x': case 'X':
        putNumber(out, field, *p, va_arg(arguments, int));
        break;
      case 'c': {
        char c = static_cast<char>(va_arg(arguments, int));
        putText(out, field, &c, 1);
        break;
      }
      case 's': {
        const char* text = va_arg(arguments, const char*);
        if (!text) text = "(null)";
        size_t length = strlen(text);
        if (field.precision > 0 && static_cast<size_t>(field.precision) < length) length = field.precision;
        putText(out, field, text, length);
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
  return out.length == outputCapacity - 1 ? static_cast<int>(outputCapacity) : static_cast<int>(out.length);
}
