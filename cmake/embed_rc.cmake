# Writes the text of a .rc file into a C++ source as one exported string, which the winsim
# stand-in looks up in a loaded module to build that module's dialogs. A line
# `#include "name.h"` (a header of the plug-in's own, beside the .rc) is replaced by that
# header's text, as the resource compiler reads it; the platform's <headers> stay as they are.
file(READ ${IN} text)
get_filename_component(folder ${IN} DIRECTORY)
string(REGEX MATCHALL "#include \"[^\"\n]+\"" includes "${text}")
foreach(line ${includes})
  string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" name "${line}")
  file(READ ${folder}/${name} header)
  string(REPLACE "${line}" "${header}" text "${text}")
endforeach()
set(delim "plivox_rc_text")
file(WRITE ${OUT}.tmp
"// Generated from ${IN}; do not edit.\n"
"extern \"C\" __attribute__((visibility(\"default\"))) const char winsimResourceScript[] =\n"
"R\"${delim}(${text})${delim}\";\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
