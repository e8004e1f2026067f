/* The one translation unit that compiles Debian's stb_vorbis decoder (libstb-dev ships the
   implementation in the header). Third-party code, built with warnings off. */
#include <stb_vorbis.h>
