// Dialog templates read from a module's resource script (.rc text): the subset of DIALOG and
// DIALOGEX statements that the plug-ins' templates use, with the styles that windres gives
// each statement, so that a dialog here has the controls and styles of the real DLL's.
// Pure functions, no shared state; any thread.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace winsim {

struct ControlTemplate {
  std::string className;  // canonical spelling: "Button", "Static", "ComboBox", ...
  std::string text;
  int id = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
};

struct DialogTemplate {
  int numericName = -1;  // the resource id, or -1 when the template has a string name
  std::string name;      // the string name, upper-case as resource names compare
  bool extended = false; // DIALOGEX
  DWORD style = 0;
  DWORD exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
  std::string caption;
  std::string fontName;
  int fontPointSize = 0;
  std::vector<ControlTemplate> controls;
};

// Reads every dialog of `script`. False, with "line N: what" in `error`, at the first
// statement, symbol or form it does not understand: nothing is guessed.
bool parseResourceScript(const char* script, std::vector<DialogTemplate>& dialogs,
                         std::string& error);

}  // namespace winsim
