// Reading dialog templates out of a resource script (.rc text), as windres reads them.
// Pure functions, no shared state; any thread.
//
// Understood: comments, `#pragma` (ignored), `#include <...>` of the platform's headers (skipped: their symbols are
// the table below), `#define NAME expression`, and `name DIALOG|DIALOGEX x, y, cx, cy` with
// STYLE, EXSTYLE, CAPTION and FONT, then BEGIN/END (or braces) around CONTROL, LTEXT, RTEXT,
// CTEXT, PUSHBUTTON, DEFPUSHBUTTON, AUTORADIOBUTTON, AUTOCHECKBOX, GROUPBOX and COMBOBOX.
// Anything else is refused with its line.
//
// Styles follow windres: a statement without a style gets its default style; one with a style
// gets the statement's base style plus the given one (so LTEXT "x", 1, ..., SS_SUNKEN drops the
// default WS_GROUP, and NOT clears bits of the base); WS_CHILD | WS_VISIBLE always. CAPTION adds
// WS_CAPTION and FONT adds DS_SETFONT to the dialog's style.
#include "dialog_template.h"

#include <commctrl.h>

#include <ctype.h>
#include <map>
#include <strings.h>
#include <stdlib.h>
#include <string.h>

namespace winsim {
namespace {

// Parses the script in one pass by recursive descent. Reader cuts the text into tokens with one
// token of look-ahead and handles # lines while it skips blanks, so a #define is stored before the
// token after it is read. parseResourceScript takes a resource name, dialog reads the header, and
// dialogBody has control read one statement after another; numbers and styles go through evaluate
// and styleExpression, which look names up with symbolValue. They share the Reader, which holds
// the position, the defines and the first error. A function that fails records the error there and
// returns false, and its callers pass the false up.
const std::map<std::string, long>& platformSymbols() {
  // Built on the first call and only read afterwards; the language lets one thread build it while
  // others wait.
  static const std::map<std::string, long> symbols = {
      {"WS_OVERLAPPED", WS_OVERLAPPED}, {"WS_POPUP", WS_POPUP},
      {"WS_CHILD", WS_CHILD},           {"WS_VISIBLE", WS_VISIBLE},
      {"WS_DISABLED", WS_DISABLED},     {"WS_CAPTION", WS_CAPTION},
      {"WS_BORDER", WS_BORDER},         {"WS_DLGFRAME", WS_DLGFRAME},
      {"WS_VSCROLL", WS_VSCROLL},       {"WS_HSCROLL", WS_HSCROLL},
      {"WS_SYSMENU", WS_SYSMENU},       {"WS_THICKFRAME", WS_THICKFRAME},
      {"WS_GROUP", WS_GROUP},           {"WS_TABSTOP", WS_TABSTOP},
      {"WS_MINIMIZEBOX", WS_MINIMIZEBOX}, {"WS_MAXIMIZEBOX", WS_MAXIMIZEBOX},
      {"WS_EX_DLGMODALFRAME", WS_EX_DLGMODALFRAME}, {"WS_EX_CLIENTEDGE", WS_EX_CLIENTEDGE},
      {"WS_EX_STATICEDGE", WS_EX_STATICEDGE},
      {"DS_3DLOOK", DS_3DLOOK},         {"DS_FIXEDSYS", DS_FIXEDSYS},
      {"DS_SETFONT", DS_SETFONT},       {"DS_MODALFRAME", DS_MODALFRAME},
      {"DS_CENTER", DS_CENTER},
      {"BS_PUSHBUTTON", BS_PUSHBUTTON}, {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON},
      {"BS_CHECKBOX", BS_CHECKBOX},     {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX},
      {"BS_RADIOBUTTON", BS_RADIOBUTTON}, {"BS_GROUPBOX", BS_GROUPBOX},
      {"BS_AUTORADIOBUTTON", BS_AUTORADIOBUTTON}, {"BS_LEFTTEXT", BS_LEFTTEXT},
      {"SS_LEFT", SS_LEFT},             {"SS_CENTER", SS_CENTER},
      {"SS_RIGHT", SS_RIGHT},           {"SS_NOPREFIX", SS_NOPREFIX},
      {"SS_SUNKEN", SS_SUNKEN},
      {"CBS_SIMPLE", CBS_SIMPLE},       {"CBS_DROPDOWN", CBS_DROPDOWN},
      {"CBS_DROPDOWNLIST", CBS_DROPDOWNLIST}, {"CBS_SORT", CBS_SORT},
      {"CBS_HASSTRINGS", CBS_HASSTRINGS},
      {"TBS_AUTOTICKS", TBS_AUTOTICKS}, {"TBS_VERT", TBS_VERT},
      {"TBS_HORZ", TBS_HORZ},           {"TBS_BOTH", TBS_BOTH},
      {"TBS_NOTICKS", TBS_NOTICKS},
      {"IDOK", IDOK},                   {"IDCANCEL", IDCANCEL},
      {"IDC_STATIC", -1},
  };
  return symbols;
}

// How windres makes each control statement: its class, its style when none is given, and the
// style that a given one is added to.
struct ControlStatement {
  const char* keyword;
  const char* className;
  // False for COMBOBOX, whose statement begins with the id; control() then reads no string before
  // it.
  bool hasText;
  DWORD defaultStyle;
  DWORD baseStyle;
};
// The two styles differ only where an explicit style takes a default away. AUTORADIOBUTTON has
// WS_TABSTOP by default but loses it once a style is given, while PUSHBUTTON keeps it either way.
const ControlStatement controlStatements[] = {
    {"LTEXT", "Static", true, SS_LEFT | WS_GROUP, SS_LEFT},
    {"RTEXT", "Static", true, SS_RIGHT | WS_GROUP, SS_RIGHT},
    {"CTEXT", "Static", true, SS_CENTER | WS_GROUP, SS_CENTER},
    {"PUSHBUTTON", "Button", true, BS_PUSHBUTTON | WS_TABSTOP, BS_PUSHBUTTON | WS_TABSTOP},
    {"DEFPUSHBUTTON", "Button", true, BS_DEFPUSHBUTTON | WS_TABSTOP,
     BS_DEFPUSHBUTTON | WS_TABSTOP},
    {"AUTORADIOBUTTON", "Button", true, BS_AUTORADIOBUTTON | WS_TABSTOP, BS_AUTORADIOBUTTON},
    {"AUTOCHECKBOX", "Button", true, BS_AUTOCHECKBOX | WS_TABSTOP, BS_AUTOCHECKBOX | WS_TABSTOP},
    {"GROUPBOX", "Button", true, BS_GROUPBOX, BS_GROUPBOX},
    {"COMBOBOX", "ComboBox", false, CBS_SIMPLE | WS_TABSTOP, 0},
};

// The window classes that CONTROL may name, in their canonical spelling.
const char* const knownClasses[] = {"Button", "Static", "ComboBox", TRACKBAR_CLASSA};

enum class Kind { end, identifier, number, string, punct };

// A default Token is the end of the script, which is what scan() returns when no text is left.
struct Token {
  Kind kind = Kind::end;
  std::string text;  // identifier, string contents, or the punctuation character
  long value = 0;    // numbers
  int line = 0;
};

// Tokenizer over zero-terminated text. It works on a whole script and also on small pieces, such
// as the value of a #define or a single name.
class Reader {
 public:
  // Only the pointer is kept, so the text must outlive the reader.
  explicit Reader(const char* script) : p_(script) {}

  // Fails with a message naming the line of the token at hand.
  bool fail(const std::string& what) {
    // The first error wins, so an outer function may report its own failure without hiding the
    // cause. Returning false lets callers write `return r.fail(...)`.
    if (error_.empty()) error_ = "line " + std::to_string(peek().line) + ": " + what;
    return false;
  }
  const std::string& error() const { return error_; }

  // Scanning can run directives, so a mere peek may add a define or record an error.
  const Token& peek() {
    if (!havePeek_) {
      next_ = scan();
      havePeek_ = true;
    }
    return next_;
  }
  // The token stays in next_ until the next scan, and the caller gets a copy. At the end of the
  // script the next peek scans again and finds the end once more.
  Token take() {
    peek();
    havePeek_ = false;
    return next_;
  }
  // Consumes the token only when it matches, so callers can use it to test for optional parts.
  bool takePunct(char c) {
    if (peek().kind == Kind::punct && peek().text[0] == c) {
      take();
      return true;
    }
    return false;
  }
  bool expectPunct(char c) {
    if (takePunct(c)) return true;
    return fail(std::string("expected '") + c + "' before '" + describe(peek()) + "'");
  }
  // Case matters, and a quoted "END" does not count because its kind is string. The token is not
  // consumed.
  bool isKeyword(const char* word) {
    return peek().kind == Kind::identifier && peek().text == word;
  }
  bool ok() const { return error_.empty(); }

  // Filled by directive() while scanning. A reader made for a piece of text starts with none, so
  // its creator copies them in where names must resolve.
  std::map<std::string, std::vector<Token>> defines;

  static std::string describe(const Token& t) {
    switch (t.kind) {
      case Kind::end: return "end of script";
      case Kind::string: return "\"" + t.text + "\"";
      case Kind::number: return std::to_string(t.value);
      default: return t.text;
    }
  }

 private:
  // Stops at the first character of a token or at the end of the text, having run every directive
  // it passed.
  void skipSpaceAndComments() {
    for (;;) {
      // Newlines are handled apart from other blanks because they count lines and allow a
      // directive again. Blanks before a # leave atLineStart_ set, so an indented directive works.
      if (*p_ == '\n') {
        ++line_;
        ++p_;
        atLineStart_ = true;
      } else if (isspace(static_cast<unsigned char>(*p_))) {
        ++p_;
      } else if (p_[0] == '/' && p_[1] == '/') {
        while (*p_ && *p_ != '\n') ++p_;
      } else if (p_[0] == '/' && p_[1] == '*') {
        p_ += 2;
        while (*p_ && !(p_[0] == '*' && p_[1] == '/')) {
          if (*p_ == '\n') ++line_;
          ++p_;
        }
        // A comment that is never closed ends with the script; stepping over two more characters
        // would run past the terminating zero.
        if (*p_) p_ += 2;
      } else if (*p_ == '#' && atLineStart_) {
        directive();
      } else {
        return;
      }
    }
  }

  // Leaves p_ on the newline, so that skipSpaceAndComments() counts it.
  std::string restOfLine() {
    const char* start = p_;
    while (*p_ && *p_ != '\n') ++p_;
    return std::string(start, p_);
  }

  void directive() {
    int line = line_;
    ++p_;
    std::string text = restOfLine();
    // Blanks may stand between # and the word. A lone # gives an empty word and ends at the
    // unsupported directive error.
    size_t start = text.find_first_not_of(" \t");
    size_t wordEnd = text.find_first_of(" \t", start);
    std::string word = start == std::string::npos ? "" : text.substr(start, wordEnd - start);
    std::string rest = wordEnd == std::string::npos ? "" : text.substr(wordEnd);
    if (word == "include") {
      size_t open = rest.find_first_not_of(" \t");
      if (open == std::string::npos || rest[open] != '<') {
        directiveError(line, "only the platform's <headers> can be included; define the "
                             "script's own symbols in the script");
      }
      return;
    }
    if (word == "pragma") return;  // `#pragma once` of an included header: nothing to do here
    if (word == "define") {
      // The value is read as tokens here and evaluated where the name is used.
      Reader value(rest.c_str());
      // A second Reader on the rest of the line gives the value the same token rules as the
      // script, and drops a comment that follows it.
      std::vector<Token> tokens;
      Token name = value.scan();
      if (name.kind != Kind::identifier) {
        directiveError(line, "#define without a name");
        return;
      }
      for (Token t = value.scan(); t.kind != Kind::end; t = value.scan()) tokens.push_back(t);
      if (!value.error_.empty()) directiveError(line, value.error_);
      // A later #define of the same name replaces the earlier one. An empty value is accepted here
      // and refused only when the name is used as a number.
      defines[name.text] = tokens;
      return;
    }
    directiveError(line, "unsupported directive #" + word);
  }

  // Takes the line from the caller instead of using fail(), which peeks: these errors arise in the
  // middle of a scan, and a peek there would start another one.
  void directiveError(int line, const std::string& what) {
    if (error_.empty()) error_ = "line " + std::to_string(line) + ": " + what;
  }

  Token scan() {
    skipSpaceAndComments();
    // From here to the next newline a # is plain punctuation, not a directive.
    atLineStart_ = false;
    Token t;
    t.line = line_;
    if (!*p_) return t;
    unsigned char c = static_cast<unsigned char>(*p_);
    if (isalpha(c) || c == '_') {
      const char* start = p_;
      while (isalnum(static_cast<unsigned char>(*p_)) || *p_ == '_') ++p_;
      t.kind = Kind::identifier;
      t.text.assign(start, p_);
    } else if (isdigit(c)) {
      char* end = nullptr;
      t.kind = Kind::number;
      // Base 0 takes the radix from the prefix: 0x10 is 16 and 010 is 8.
      t.value = static_cast<long>(strtoul(p_, &end, 0));
      p_ = end;
      if (*p_ == 'L' || *p_ == 'l' || *p_ == 'U' || *p_ == 'u') ++p_;
      // The text becomes decimal, so that symbolValue() can rebuild a define from it without the
      // radix being applied twice: 010 is written back as 8.
      t.text = std::to_string(t.value);
    } else if (c == '"') {
      t.kind = Kind::string;
      ++p_;
      for (;;) {
        // A string must close on its own line. The token is still returned, but the recorded error
        // makes the whole parse fail.
        if (!*p_ || *p_ == '\n') {
          directiveError(t.line, "unterminated string");
          break;
        }
        // Tested before the closing quote, since otherwise a doubled quote, which stands for one
        // quote character, would end the string.
        if (p_[0] == '"' && p_[1] == '"') {
          t.text += '"';
          p_ += 2;
        } else if (*p_ == '"') {
          ++p_;
          break;
        } else if (p_[0] == '\\' && p_[1]) {
          char e = p_[1];
          // \t and \n become control characters; after any other backslash the next character
          // stands for itself, so \" gives a quote without ending the string.
          t.text += e == 't' ? '\t' : e == 'n' ? '\n' : e;
          p_ += 2;
        } else {
          t.text += *p_++;
        }
      }
    } else {
      t.kind = Kind::punct;
      t.text = std::string(1, *p_++);
    }
    return t;
  }

  const char* p_;
  int line_ = 1;
  bool atLineStart_ = true;
  Token next_;
  bool havePeek_ = false;
  std::string error_;
};

// Declared early because evaluate(), primary() and symbolValue() call each other. depth counts
// nested defines only, not parentheses, and starts at 0.
bool evaluate(Reader& r, long& value, int depth = 0);

// A symbol's value: the script's #define first, then the platform's headers.
bool symbolValue(Reader& r, const Token& name, long& value, int depth) {
  auto defined = r.defines.find(name.text);
  if (defined != r.defines.end()) {
    // Stops a define that leads back to itself. Levels 0 to 16 are followed, so 17 nested defines
    // work and one more is refused.
    if (depth > 16) return r.fail("#define " + name.text + " refers to itself");
    std::string text;
    for (const Token& t : defined->second) {
      text += t.kind == Kind::string ? "\"" + t.text + "\"" : t.text;
      text += ' ';
    }
    // The value is evaluated on its own, as if in parentheses: with A defined as 1 + 2, -A gives
    // -3. text must stay alive as long as inner reads it.
    Reader inner(text.c_str());
    inner.defines = r.defines;
    // The value must be used up entirely, so a define of `1 2` is refused rather than read as 1.
    if (!evaluate(inner, value, depth + 1) || inner.peek().kind != Kind::end) {
      return r.fail("#define " + name.text + " is not a number");
    }
    return true;
  }
  auto known = platformSymbols().find(name.text);
  if (known == platformSymbols().end()) return r.fail("unknown symbol " + name.text);
  value = known->second;
  return true;
}

// Reads one operand. A minus binds to the operand right after it, so -1 + 3 is 2.
bool primary(Reader& r, long& value, int depth) {
  if (r.takePunct('(')) return evaluate(r, value, depth) && r.expectPunct(')');
  if (r.takePunct('-')) {
    if (!primary(r, value, depth)) return false;
    value = -value;
    return true;
  }
  Token t = r.take();
  if (t.kind == Kind::number) {
    value = t.value;
    return true;
  }
  if (t.kind == Kind::identifier) return symbolValue(r, t, value, depth);
  return r.fail("expected a number before '" + Reader::describe(t) + "'");
}

// number | symbol | -x | (x), joined by '|' or '+'.
bool evaluate(Reader& r, long& value, int depth) {
  if (!primary(r, value, depth)) return false;
  for (;;) {
    bool orOp = r.takePunct('|');
    bool plus = !orOp && r.takePunct('+');
    if (!orOp && !plus) return true;
    long next = 0;
    if (!primary(r, next, depth)) return false;
    // Both operators have the same rank and work from left to right: 1 | 2 + 1 gives 4.
    value = orOp ? (value | next) : (value + next);
  }
}

// A style expression added to `style`: terms joined by '|', each a value to set or NOT one to
// clear.
bool styleExpression(Reader& r, DWORD& style) {
  // Terms apply in order, so NOT also clears bits that the caller or an earlier term set. A '+'
  // joins values only inside parentheses, since each term is a single primary.
  do {
    bool clear = false;
    if (r.isKeyword("NOT")) {
      r.take();
      clear = true;
    }
    long value = 0;
    if (!primary(r, value, 0)) return false;
    if (clear) {
      style &= ~static_cast<DWORD>(value);
    } else {
      style |= static_cast<DWORD>(value);
    }
  } while (r.takePunct('|'));
  return true;
}

bool number(Reader& r, int& out) {
  long value = 0;
  if (!evaluate(r, value)) return false;
  out = static_cast<int>(value);
  return true;
}

bool commaNumber(Reader& r, int& out) { return r.expectPunct(',') && number(r, out); }

bool string(Reader& r, std::string& out) {
  if (r.peek().kind != Kind::string) {
    return r.fail("expected a string before '" + Reader::describe(r.peek()) + "'");
  }
  out = r.take().text;
  return true;
}

// Starts with a comma, so the caller must have read the item before it and left the comma. The &&
// chain keeps the order and stops at the first failure.
bool position(Reader& r, ControlTemplate& c) {
  return commaNumber(r, c.x) && commaNumber(r, c.y) && commaNumber(r, c.cx) &&
         commaNumber(r, c.cy);
}

// Ignores case, so "BUTTON" gives "Button". Null means the class is unknown.
const char* canonicalClass(const std::string& name) {
  for (const char* known : knownClasses) {
    if (strcasecmp(known, name.c_str()) == 0) return known;
  }
  return nullptr;
}

// CONTROL has its style before the position, while the other statements have it after, as an
// option. Both may end with an extended style.
bool control(Reader& r, const DialogTemplate& dialog, ControlTemplate& c) {
  Token keyword = r.take();
  DWORD always = WS_CHILD | WS_VISIBLE;
  if (keyword.text == "CONTROL") {
    std::string className;
    if (!string(r, c.text) || !commaNumber(r, c.id) || !r.expectPunct(',') ||
        !string(r, className) || !r.expectPunct(',')) {
      return false;
    }
    const char* canonical = canonicalClass(className);
    if (!canonical) return r.fail("unknown control class \"" + className + "\"");
    c.className = canonical;
    // Set before the expression is read, so NOT WS_VISIBLE in it gives a hidden control.
    c.style = always;
    if (!styleExpression(r, c.style) || !position(r, c)) return false;
  } else {
    const ControlStatement* statement = nullptr;
    for (const ControlStatement& s : controlStatements) {
      if (keyword.text == s.keyword) statement = &s;
    }
    if (!statement) return r.fail("unknown control statement " + Reader::describe(keyword));
    c.className = statement->className;
    if (statement->hasText && (!string(r, c.text) || !r.expectPunct(','))) return false;
    if (!number(r, c.id) || !position(r, c)) return false;
    c.style = always | statement->defaultStyle;
    if (r.takePunct(',')) {
      // Replaces the default instead of adding to it. AUTORADIOBUTTON with WS_GROUP thus ends as
      // child, visible, auto radio button and group, without WS_TABSTOP.
      c.style = always | statement->baseStyle;
      if (!styleExpression(r, c.style)) return false;
    }
  }
  if (r.takePunct(',')) {
    long ex = 0;
    if (!evaluate(r, ex)) return false;
    c.exStyle = static_cast<DWORD>(ex);
  }
  // A DIALOG template stores ids in 16 bits, so -1 reads back as 65535; DIALOGEX keeps 32.
  if (!dialog.extended) c.id &= 0xFFFF;
  return true;
}

bool dialogBody(Reader& r, DialogTemplate& d) {
  // Remembers which opening was used, because a brace must be closed by a brace and BEGIN by END.
  char close = r.takePunct('{') ? '}' : 0;
  if (!close) {
    if (!r.isKeyword("BEGIN")) {
      return r.fail("expected BEGIN before '" + Reader::describe(r.peek()) + "'");
    }
    r.take();
  }
  for (;;) {
    if (close ? r.takePunct(close) : r.isKeyword("END")) {
      if (!close) r.take();
      return true;
    }
    // Also catches the end of the script, so a missing END is an error and not an endless loop.
    if (r.peek().kind != Kind::identifier) {
      return r.fail("expected a control statement or END before '" +
                    Reader::describe(r.peek()) + "'");
    }
    ControlTemplate c;
    if (!control(r, d, c)) return false;
    d.controls.push_back(c);
  }
}

// The caller has already checked that the token at hand is DIALOG or DIALOGEX.
bool dialog(Reader& r, const Token& name, DialogTemplate& d) {
  d.extended = r.take().text == "DIALOGEX";
  long id = 0;
  if (name.kind == Kind::number) {
    d.numericName = static_cast<int>(name.value);
  } else if (r.defines.count(name.text)) {
    // A name the script defines becomes a number: with IDD_X defined as 101, `IDD_X DIALOG` gets
    // numericName 101. Undefined names stay strings, and numericName stays -1.
    Reader inner(name.text.c_str());
    inner.defines = r.defines;
    if (!evaluate(inner, id)) return r.fail(inner.error());
    d.numericName = static_cast<int>(id);
  } else {
    for (char ch : name.text) d.name += static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  }
  static const char* const memoryOptions[] = {"DISCARDABLE", "MOVEABLE", "FIXED", "PURE",
                                              "IMPURE", "PRELOAD", "LOADONCALL"};
  // The options may come in any order and number; passes repeat until one takes nothing. They are
  // read and dropped.
  for (bool more = true; more;) {
    more = false;
    for (const char* option : memoryOptions) {
      if (r.isKeyword(option)) {
        r.take();
        more = true;
      }
    }
  }
  if (!number(r, d.x) || !commaNumber(r, d.y) || !commaNumber(r, d.cx) || !commaNumber(r, d.cy)) {
    return false;
  }
  int helpId = 0;
  if (d.extended && r.takePunct(',') && !number(r, helpId)) return false;

  bool styled = false;
  d.style = WS_POPUP | WS_BORDER | WS_SYSMENU;
  for (;;) {
    if (r.isKeyword("STYLE")) {
      r.take();
      // The first STYLE replaces the default popup style, and a further one adds to what the
      // earlier one gave.
      d.style = styled ? d.style : 0;
      styled = true;
      if (!styleExpression(r, d.style)) return false;
    } else if (r.isKeyword("EXSTYLE")) {
      r.take();
      if (!styleExpression(r, d.exStyle)) return false;
    } else if (r.isKeyword("CAPTION")) {
      r.take();
      if (!string(r, d.caption)) return false;
    } else if (r.isKeyword("FONT")) {
      r.take();
      if (!number(r, d.fontPointSize) || !r.expectPunct(',') || !string(r, d.fontName)) {
        return false;
      }
      int ignored = 0;  // DIALOGEX: weight, italic, character set
      while (d.extended && r.takePunct(',')) {
        if (!number(r, ignored)) return false;
      }
    } else {
      // Whatever is not a header statement is left for dialogBody(), which refuses it unless it
      // opens the body.
      break;
    }
  }
  // Added after the loop, so the order of STYLE and CAPTION does not matter and NOT WS_CAPTION
  // cannot remove it. An empty caption adds nothing.
  if (!d.caption.empty()) d.style |= WS_CAPTION;
  if (!d.fontName.empty()) d.style |= DS_SETFONT;
  return dialogBody(r, d);
}

}  // namespace

// Old contents of dialogs are dropped. After a failure it holds the dialogs completed before the
// parse stopped, so callers must check the result first.
bool parseResourceScript(const char* script, std::vector<DialogTemplate>& dialogs,
                         std::string& error) {
  Reader r(script);
  dialogs.clear();
  // ok() is tested too because a scanning error, such as a bad directive, does not make the
  // function that met it return false.
  while (r.ok() && r.peek().kind != Kind::end) {
    Token name = r.take();
    if (name.kind != Kind::identifier && name.kind != Kind::number) {
      r.fail("expected a resource name before '" + Reader::describe(name) + "'");
      break;
    }
    if (!r.isKeyword("DIALOG") && !r.isKeyword("DIALOGEX")) {
      r.fail("unsupported resource statement " + Reader::describe(r.peek()) + " for " +
             Reader::describe(name));
      break;
    }
    DialogTemplate d;
    if (!dialog(r, name, d)) break;
    dialogs.push_back(d);
  }
  error = r.error();
  return error.empty();
}

}  // namespace winsim
