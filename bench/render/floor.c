/* bench_render_floor IN OUT [DSP]: the least that a render of a file must do, and so the least
 * that it can cost. It loads what plivox render needs to read, level and write a file
 * (libsndfile and the stand-in, with the C++ runtime the stand-in brings), runs the DSP (when
 * given) on 1024-frame blocks between its init and its quit (its plugin.ini held in memory by
 * the stand-in, as plivox has it), writes the output beside its name, flushes it to disk and
 * renames it over the old file. No options, no checks, no threads, no state: each figure above
 * it is plivox's own cost. bench/ratios sets it against plivox render and sox. 16-bit PCM WAV
 * in, as the ratios' file is. */
#include <fcntl.h>
#include <sndfile.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <windows.h>
#include <winsim_profile.h>

#include "plivox_dsp.h"

enum { blockFrames = 1024, maxChannels = 8 };

static int fail(const char* what) {
  fprintf(stderr, "bench_render_floor: %s\n", what);
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 3) return fail("usage: bench_render_floor IN OUT [DSP]");
  SF_INFO info;
  memset(&info, 0, sizeof info);
  SNDFILE* in = sf_open(argv[1], SFM_READ, &info);
  if (!in || info.channels > maxChannels) return fail("cannot read the input");
  DspModule* dsp = NULL;
  HMODULE library = NULL;
  if (argc > 3) {
    char folder[4096];
    snprintf(folder, sizeof folder, "%s", argv[3]);
    char* slash = strrchr(folder, '/');
    if (slash) *slash = '\0';
    winsimSetScratchFolder(slash ? folder : ".");
    library = LoadLibraryA(argv[3]);
    GetDspHeaderFn getter = library ? (GetDspHeaderFn)(void (*)(void))GetProcAddress(library, PLIVOX_DSP_GETTER) : NULL;
    dsp = getter ? getter()->getModule(0) : NULL;
    if (!dsp) return fail("cannot load the DSP");
    dsp->libraryInstance = library;
    if (dsp->init(dsp) != 0) return fail("the DSP's init failed");
  }
  char temp[4096];
  snprintf(temp, sizeof temp, "%s.floor-%d", argv[2], (int)getpid());
  int fd = open(temp, O_RDWR | O_CREAT | O_EXCL, 0644);
  SF_INFO outInfo = info;
  SNDFILE* out = fd >= 0 ? sf_open_fd(fd, SFM_WRITE, &outInfo, 0) : NULL;
  if (!out) return fail("cannot write the output");
  static short block[blockFrames * maxChannels];
  for (sf_count_t got; (got = sf_readf_short(in, block, blockFrames)) > 0;) {
    sf_count_t kept = dsp ? dsp->processSamples(dsp, block, (int32_t)got, 16, info.channels) : got;
    sf_writef_short(out, block, kept);
  }
  sf_close(in);
  if (dsp) dsp->quit(dsp);
  if (library) FreeLibrary(library);
  if (sf_close(out) != 0 || fsync(fd) != 0 || close(fd) != 0 || rename(temp, argv[2]) != 0)
    return fail("cannot put the output in place");
  return 0;
}
