// The Windows build's writer: WAV through wav_writer (RF64 for a file past what a WAV holds),
// to a file or to standard output (binary mode). Used by one thread at a time.
#include "audio_writer.h"

#include <errno.h>
#include <string.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "atomic_file.h"
#include "file_names.h"
#include "output_target.h"
#include "system_reason.h"
#include "wav_writer.h"

// Carries frames from the caller to one WAV output, with wav_writer doing the writing.
// createAudioWriter checks the name, opens the output and starts the WavWriter; writeAudioFrames
// then hands it each block, and closeAudioWriter finishes it and frees the AudioWriter. `stream`
// is kept because each write passes it along, while the file's own format goes in once, at the
// start.
struct AudioWriter {
  WavWriter wav;
  PcmFormat stream{};
};

std::vector<std::string> writtenExtensions(void) { return {"wav", "wave"}; }

bool writesExtension(const std::string& extension) {
  for (const std::string& written : writtenExtensions())
    if (extension == written) return true;
  return false;
}

bool createAudioWriter(const OutputTarget& target, const PcmFormat& stream, int32_t bits,
                       int64_t frames, AudioWriter** writer, std::string* error) {
  *writer = nullptr;
  std::string extension = outputExtension(target);
  // A direct output skips the extension test and gets WAV whatever its name.
  if (!target.direct && !writesExtension(extension)) {
    *error = target.name + ": plivox.exe writes WAV only (name the output .wav; the native "
                           "build writes FLAC, Ogg and more)";
    return false;
  }
  FILE* file;
  if (target.toStandardOutput) {
#ifdef _WIN32
    // In text mode the C runtime would write each 0x0A byte as 0x0D 0x0A, shifting every sample
    // after it.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    file = stdout;
  } else {
    file = openTempFile(target.writePath, "wb");
  }
  if (!file) {
    *error = "cannot write " + target.name + ": " + systemReason(errno);
    return false;
  }
  PcmFormat fileFormat = stream;
  // Only the depth may differ: a 16-bit stream with bits = 24 makes a 24-bit file.
  fileFormat.bitsPerSample = bits;
  AudioWriter* opened = new AudioWriter;
  opened->stream = stream;
  if (!startWav(file, !target.toStandardOutput, !target.direct, frames, target.name, fileFormat,
                &opened->wav, error)) {
    // Goes to a separate string so that startWav's message stays in *error.
    std::string ignored;
    finishWav(&opened->wav, &ignored);
    delete opened;
    return false;
  }
  *writer = opened;
  return true;
}

bool writeAudioFrames(AudioWriter* writer, const void* frames, int32_t count,
                      std::string* error) {
  return writeWavFrames(&writer->wav, frames, count, writer->stream, error);
}

bool closeAudioWriter(AudioWriter* writer, std::string* error) {
  bool ok = finishWav(&writer->wav, error);
  // Freed even when finishWav fails, so the caller must not close twice.
  delete writer;
  return ok;
}
