# Writes the text of a .rc file into a C++ source as one exported string, which the winsim
# stand-in looks up in a loaded module to build that module's dialogs.
file(READ ${IN} text)
# The stand-in reads the script alone, so a quoted #include (a plug-in's resource.h of ids) is
# replaced here by the text of that file, found beside the script.
get_filename_component(dir ${IN} DIRECTORY)
string(REGEX MATCHALL "#include[ \t]*\"[^\"]+\"" includes "${text}")
foreach(line IN LISTS includes)
  string(REGEX REPLACE "#include[ \t]*\"([^\"]+)\"" "\\1" name "${line}")
  file(READ ${dir}/${name} included)
  string(REPLACE "${line}" "${included}" text "${text}")
endforeach()
set(delim "plivox_rc_text")
file(WRITE ${OUT}.tmp
"// Generated from ${IN}; do not edit.\n"
"extern \"C\" __attribute__((visibility(\"default\"))) const char winsimResourceScript[] =\n"
"R\"${delim}(${text})${delim}\";\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
