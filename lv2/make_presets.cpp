// Build-time generator of the bundle's presets: writes presets.ttl (each preset's label, reason
// and port values) and the bundle's manifest.ttl (the plug-ins' manifest given as input, then
// each preset with the plug-ins it applies to and where it is described), both from the one
// preset table that plivox --preset reads. Runs once per build on the build machine.
//
// usage: make_presets MANIFEST_IN MANIFEST_OUT PRESETS_OUT
#include <stdio.h>

#include "leveller_presets.h"
#include "lv2_ports.h"

namespace {

const char* const presetPrefix = "urn:plivox:bandride:preset:";
const char* const prefixes =
    "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";

// A Turtle string literal: the text with its quotes and backslashes escaped.
void writeString(FILE* out, const char* text) {
  fputc('"', out);
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '"' || *c == '\\') fputc('\\', out);
    fputc(*c, out);
  }
  fputc('"', out);
}

// Each preset serves both plug-ins: their control ports share symbols and units.
void writeHead(FILE* out, const LevellerPreset& p) {
  fprintf(out,
          "\n<%s%s>\n\ta pset:Preset ;\n\tlv2:appliesTo <" BANDRIDE_LV2_URI_STEREO "> , <"
          BANDRIDE_LV2_URI_MONO "> ;\n",
          presetPrefix, p.name);
}

bool writePresets(const char* path) {
  FILE* out = fopen(path, "w");
  if (out == nullptr) return false;
  fprintf(out, "# The leveller's presets, written by make_presets from leveller_presets.h.\n%s",
          prefixes);
  for (const LevellerPreset& p : levellerPresets) {
    writeHead(out, p);
    fputs("\trdfs:label ", out);
    writeString(out, p.label);
    fputs(" ;\n\trdfs:comment ", out);
    writeString(out, p.reason);
    fprintf(out,
            " ;\n\tlv2:port [ lv2:symbol \"range\" ; pset:value %d.0 ] ,\n"
            "\t\t[ lv2:symbol \"compression\" ; pset:value %d.0 ] ,\n"
            "\t\t[ lv2:symbol \"max_eq\" ; pset:value %d.0 ] .\n",
            p.rangeDb, p.compression, p.maxEqDb);
  }
  return fclose(out) == 0;
}

bool writeManifest(const char* inPath, const char* outPath) {
  FILE* in = fopen(inPath, "r");
  if (in == nullptr) return false;
  FILE* out = fopen(outPath, "w");
  if (out == nullptr) {
    fclose(in);
    return false;
  }
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, in)) > 0;) fwrite(buffer, 1, n, out);
  bool readOk = ferror(in) == 0;
  fclose(in);
  fprintf(out, "\n# The presets, added by make_presets from leveller_presets.h.\n%s", prefixes);
  for (const LevellerPreset& p : levellerPresets) {
    writeHead(out, p);
    fprintf(out, "\trdfs:seeAlso <presets.ttl> .\n");
  }
  return fclose(out) == 0 && readOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: make_presets MANIFEST_IN MANIFEST_OUT PRESETS_OUT\n");
    return 2;
  }
  if (!writeManifest(argv[1], argv[2]) || !writePresets(argv[3])) {
    perror("make_presets");
    return 1;
  }
  return 0;
}
