// How the stand-in reads a resource script: what it refuses, loudly and with the line, instead
// of guessing. The statements that it accepts are pinned by the plug-ins' dialog tests, which
// compare their templates with the controls the stand-in builds.
#include <windows.h>
#include <winsim_dialog.h>

#include <gtest/gtest.h>

#include <string>

namespace {

const char* const header =
    "#include <windows.h>\n"
    "1 DIALOG 0, 0, 10, 10\n"
    "STYLE WS_POPUP\n"
    "BEGIN\n";

TEST(ResourceScript, AcceptsTheFormsThePluginsUse) {
  std::string script = std::string("// comment\n#define IDC_X 7\n#define IDC_Y (IDC_X + 1)\n") +
                       header +
                       "  CONTROL \"a \"\"b\"\"\", IDC_Y, \"msctls_trackbar32\", "
                       "TBS_AUTOTICKS | WS_TABSTOP, 1, 2, 3, 4\n"
                       "  PUSHBUTTON \"p\", -1, 1, 2, 3, 4, NOT WS_TABSTOP\n"
                       "  COMBOBOX IDC_X, 1, 2, 3, 4, CBS_DROPDOWNLIST | WS_VSCROLL\n"
                       "  /* block\n comment */ LTEXT \"t\", 9, 1, 2, 3, 4\n"
                       "END\n"
                       "2 DIALOGEX 0, 0, 5, 5\nCAPTION \"c\"\nFONT 8, \"MS Sans Serif\", 0, 0, 1\n"
                       "{\n}\n";
  char error[256];
  EXPECT_TRUE(winsimCheckResourceScript(script.c_str(), error, sizeof error)) << error;
}

TEST(ResourceScript, RefusesWhatItDoesNotKnowWithItsLine) {
  struct Case {
    const char* body;  // after the header's four lines
    const char* error;
  };
  const Case cases[] = {
      {"  EDITTEXT 1, 1, 2, 3, 4\nEND\n", "line 5: unknown control statement EDITTEXT"},
      {"  LTEXT \"t\", IDC_NOWHERE, 1, 2, 3, 4\nEND\n", "line 5: unknown symbol IDC_NOWHERE"},
      {"  CONTROL \"\", 1, \"Edit\", 0, 1, 2, 3, 4\nEND\n",
       "line 5: unknown control class \"Edit\""},
      {"  LTEXT \"t, 1, 2, 3, 4\nEND\n", "line 5: unterminated string"},
      {"  LTEXT \"t\", 1, 2, 3\nEND\n", "line 6: expected ','"},
      {"  LTEXT \"t\", 1, 1, 2, 3, 4\n", "line 6: expected a control statement or END"},
      {"END\n1 MENU\nBEGIN\nEND\n", "line 6: unsupported resource statement MENU"},
      {"END\n#include \"resource.h\"\n", "line 6: only the platform's <headers> can be included"},
      {"END\n#ifdef X\n", "line 6: unsupported directive #ifdef"},
  };
  for (const Case& c : cases) {
    std::string script = std::string(header) + c.body;
    char error[256] = "";
    EXPECT_FALSE(winsimCheckResourceScript(script.c_str(), error, sizeof error)) << c.body;
    EXPECT_EQ(std::string(error).rfind(c.error, 0), 0u) << "got: " << error;
  }
}

TEST(ResourceScript, AMissingTemplateOrScriptMakesNoDialog) {
  // This program embeds no script at all.
  SetLastError(0);
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(1), nullptr, nullptr, 0), -1);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
}

}  // namespace
