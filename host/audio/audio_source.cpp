// The build's reader followed by the host's conversions. Used by one thread at a time.
#include "audio_source.h"

#include <utility>

// Pairs an open reader with the conversion planned for it: reads go straight to 16 bits or through
// a 32-bit buffer that is then converted. A source owns its reader alone, so a move closes the
// target's old one and leaves null behind for the other's destructor. Reading and seeking need a
// successful open first.
AudioSource& AudioSource::operator=(AudioSource&& other) noexcept {
  if (this == &other) return *this;
  closeAudioSource(this);
  reader = std::exchange(other.reader, nullptr);
  info = other.info;
  conversion = other.conversion;
  format = other.format;
  totalFrames = other.totalFrames;
  name = std::move(other.name);
  wide = std::move(other.wide);
  as16 = other.as16;
  return *this;
}

AudioSource::~AudioSource() { closeAudioSource(this); }

bool openAudioSource(const std::string& path, AudioSource* source, std::string* error) {
  return openAudioSource(path, ConversionChoices{}, source, error);
}

bool openAudioSource(const std::string& path, const ConversionChoices& choices,
                     AudioSource* source, std::string* error) {
  closeAudioSource(source);
  *source = AudioSource{};
  source->name = path == "-" ? std::string("standard input") : path;
  if (!openAudioReader(path, &source->reader, &source->info, error)) return false;
  if (!planConversion(source->info, choices, source->name, &source->conversion, error)) {
    closeAudioSource(source);
    return false;
  }
  source->format = source->conversion.format;
  // Stereo at 16 bits skips the widening; six channels at 16 bits still go through convertSamples.
  source->as16 = source->info.bitsPerSample == 16 && !source->info.floatingPoint &&
                 source->info.channels <= 2;
  source->totalFrames = source->info.totalFrames;
  return true;
}

int32_t readFrames(AudioSource* source, void* out, int32_t maxFrames, std::string* error) {
  if (source->as16) return readAudioFrames16(source->reader, (int16_t*)out, maxFrames, error);
  size_t values = (size_t)maxFrames * (size_t)source->info.channels;
  // Grows but never shrinks: 1024 frames of 6 channels need 6144 values.
  if (source->wide.size() < values) source->wide.resize(values);
  int32_t got = readAudioFrames(source->reader, source->wide.data(), maxFrames, error);
  // At the end (0) or on an error (-1), `out` stays untouched on this path.
  if (got > 0) convertSamples(&source->conversion, source->wide.data(), got, out);
  return got;
}

bool seekFrames(AudioSource* source, int64_t frame, std::string* error) {
  return seekAudioFrames(source->reader, frame, error);
}

// Ask before closing, since the text is kept in the reader.
std::string audioSourceWarning(const AudioSource* source) {
  return source->reader ? audioReaderWarning(source->reader) : std::string();
}

void closeAudioSource(AudioSource* source) {
  closeAudioReader(source->reader);
  // Lets the destructor close again harmlessly.
  source->reader = nullptr;
}
