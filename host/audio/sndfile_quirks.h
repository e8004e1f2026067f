// What plivox does around libsndfile (1.2, as Debian 12 ships it) where the library offers no
// call for what plivox needs. Each quirk lives here alone, with why it exists and what would
// let it go; the native reader (audio_reader_sndfile.cpp) uses them.
//
// - mpg123's silence. libsndfile decodes MP3 with mpg123 handles that it makes itself and lets
//   no host configure; mpg123 prints its own lines on standard error when it probes a damaged
//   file, beside plivox's. This file defines mpg123_new, found before libmpg123's own (the
//   program exports it: host/CMakeLists.txt), which makes each handle quiet; the errors still
//   reach plivox as return codes. It goes when libsndfile lets a host set mpg123's flags.
// - A peek into a pipe. libsndfile cannot read FLAC from a pipe (it seeks), so plivox reads the
//   first bytes of a pipe without taking them (tee) and hands FLAC to libFLAC's own stream
//   decoder. It goes when libsndfile reads FLAC front to back.
// - A cut file. libsndfile opens a file whose chunk claims more than the file holds, or an Ogg
//   stream without its last page, without an error; it says so only in its log text. plivox
//   reads that text for the phrases of this libsndfile ("data : N (should be M)" and its kin,
//   "File ended unexpectedly"); tests/host/sndfile_quirks_test.cpp fails when the installed
//   libsndfile words them otherwise. It goes when libsndfile reports a cut as an error or flag.
// Runs on the reader's thread; no state but the dynamic lookup of libmpg123's mpg123_new.
#pragma once
#include <sndfile.h>
#include <stdint.h>

// Whether libsndfile's log for `file` says that it ends before what its header claims. The Ogg
// line counts only when `countOggLine` (see the definition).
bool sndfileSaysCut(SNDFILE* file, bool countOggLine);
// The first `count` bytes (at most 16) of a pipe or FIFO, left in it for whoever reads next.
// false when `fd` is no pipe or the stream holds fewer bytes.
bool peekPipe(int fd, uint8_t* bytes, int32_t count);
