# Writes the text of a .rc file into a C++ source as one exported string, which the winsim
# stand-in looks up in a loaded module to build that module's dialogs.
file(READ ${IN} text)
set(delim "plivox_rc_text")
file(WRITE ${OUT}.tmp
"// Generated from ${IN}; do not edit.\n"
"extern \"C\" __attribute__((visibility(\"default\"))) const char winsimResourceScript[] =\n"
"R\"${delim}(${text})${delim}\";\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
