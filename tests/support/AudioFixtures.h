#pragma once

#include <string>

#include "platform/convert/AudioConvert.h"

// Small audio files made at test time with FFmpeg's encoders, tagged with TagLib.
namespace fixtures {

struct Tone {
  std::string format = "flac"; // libavformat's muxer name: flac, ogg, wav, aiff, mp3, ipod...
  std::string codec = "flac";  // libavcodec's encoder name: flac, libvorbis, pcm_s16le, ...
  int sampleRate = 44100;
  int channels = 2;
  double seconds = 2;
  int bitRate = 0; // for lossy encoders; 0 leaves the encoder's default
};

// Writes a sine tone (a different pitch in each channel) to a new file at `path`. Returns the
// library's reason on failure, empty on success.
std::string writeTone(const std::string &path, const Tone &tone);

// Sets the texts of the file's tag through TagLib (the format's own tag: Vorbis comments for
// FLAC and Ogg, ID3v2 for WAV, AIFF and MP3, MP4 atoms for M4A). False when TagLib cannot save.
bool writeTags(const std::string &path, const platform::AudioTags &tags);

// Gives a WAV file a title that holds `bytes` as they stand, as Japanese programs stored CP932
// texts: an ID3v2 frame in encoding 0, or (`infoChunk`) a RIFF INFO chunk.
bool writeWavTitleBytes(const std::string &path, const std::string &bytes, bool infoChunk = false);

// libavformat's metadata value for `key` (container first, then the audio stream), for
// comparing its reading of a tag with TagLib's.
std::string formatMetadata(const std::string &path, const std::string &key);

} // namespace fixtures
