#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// Audio files of any format FFmpeg's libraries decode, and their conversion to a constant bit
// rate MP3 through LAME. Texts are UTF-8. Every call works on its own decoder, resampler and
// encoder, so several conversions can run at once on different threads. No program is run.
namespace platform {

// The texts of a track. Empty means none; `track` and `year` are 0 when the tag gives none.
struct AudioTags {
  std::string title;
  std::string artist;
  std::string album;
  std::string genre;
  std::string comment;
  int track = 0;
  int year = 0;
};

// Why a file cannot be decoded as audio.
enum class AudioFailure {
  None,
  Unreadable, // the file cannot be opened or read (the system's reason)
  NotAudio,   // no container FFmpeg knows, or no audio stream in it
  NoDecoder,  // an audio stream whose codec this build of FFmpeg cannot decode
  Corrupt,    // the container or the first audio packets cannot be decoded
};

// What probeAudio found. `error` holds the system's or the library's reason when !ok.
struct AudioProbe {
  bool ok = false;
  AudioFailure failure = AudioFailure::None;
  std::string error;
  AudioTags tags;
  double durationSeconds = 0; // from the container; 0 when it does not say
  int sampleRate = 0;
  int channels = 0;
  std::string codec;     // FFmpeg's short codec name: "flac", "vorbis", "mp3", "pcm_s16le"...
  std::string container; // FFmpeg's short format name: "flac", "ogg", "wav", "mov,mp4,..."...
};

// Opens the file at the native `path`, finds its best audio stream and decodes its first
// frame. The texts come from TagLib for every format it reads (a WAV file's RIFF INFO chunk
// fills what its ID3v2 tag leaves empty; texts stored as 8-bit bytes, in ID3v1, ID3v2 frames of
// encoding 0 and RIFF INFO, are taken as CP932 when they are CP932 with a double-byte
// character, which is how Japanese programs wrote them, else as ISO-8859-1); from libavformat's
// metadata for formats TagLib does not read.
AudioProbe probeAudio(const std::string &path);

// Only the texts, as probeAudio gives them; nothing when TagLib cannot read the file.
bool readAudioTags(const std::string &path, AudioTags &tags);

struct ConvertOptions {
  int bitRateKbps = 192; // constant bit rate; LAME takes the nearest rate MPEG allows
  // Checked between packets; when it is set, the conversion stops with `cancelled`.
  const std::atomic<bool> *cancel = nullptr;
  // Told after each packet the seconds of audio decoded so far and the bytes of the source read.
  std::function<void(double seconds, int64_t sourceBytes)> progress;
};

struct ConvertResult {
  bool ok = false;
  bool cancelled = false;
  std::string error; // the system's or the library's reason, when !ok
  int64_t bytesWritten = 0;
  double seconds = 0; // of audio encoded
  int sampleRate = 0; // of the MP3
  int channels = 0;   // of the MP3: 1 or 2
};

// Decodes `source` (a native path), resamples where needed (44.1 and 48 kHz are kept, every
// other rate becomes 44.1 kHz; mono stays mono, more than two channels are mixed down to stereo)
// and encodes it to MP3 at a constant bit rate, written to `outputFd` from its current position:
// first an ID3v2.3 tag carrying `tags`, then the MPEG frames. The descriptor is not closed nor
// flushed. On failure or cancel the bytes already written stay; the caller discards them.
ConvertResult convertToMp3(const std::string &source, int outputFd, const AudioTags &tags,
                           const ConvertOptions &options);

// The pieces of the conversion, open for tests and estimates.
namespace audio {
// The sample rate an MP3 of a source of `inputRate` gets.
int outputSampleRate(int inputRate);
// The ID3v2.3 tag convertToMp3 writes: TIT2, TPE1, TALB, TRCK, TYER, TCON and COMM, each text in
// encoding 0 when it is ASCII, else UTF-16 with a byte-order mark (readers of this player take
// the bytes of encoding 0 as CP932, not ISO-8859-1). No frame for an empty text; no tag at all
// (the empty string) when every text is empty.
std::string id3v23Tag(const AudioTags &tags);
// The size of the MP3 convertToMp3 makes of `seconds` of audio at `bitRateKbps`, with a tag of
// `tagBytes`: the frames and the encoder's delay and flush (two frames of 1152 samples).
int64_t estimatedMp3Bytes(double seconds, int bitRateKbps, int sampleRate, int64_t tagBytes);
} // namespace audio

} // namespace platform
