// Opening a source with FFmpeg's libraries: its container, its best audio stream and a decoder,
// and why a file that does not open is no audio.

#include "platform/convert/Decoder.h"

#include "platform/File.h"
#include "platform/SameFile.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>
#include <cstring>
#include <mutex>

namespace platform::convert {

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

namespace {

// Whether a demuxer recognises the first bytes of the file by their content alone (the name is
// not shown), with more than a guess's score.
bool looksLikeSomeFormat(const std::string &path) {
  constexpr std::size_t kProbeBytes = 4096;
  std::string head = readFile(path, kProbeBytes).value_or("");
  const int size = static_cast<int>(head.size());
  head.resize(head.size() + AVPROBE_PADDING_SIZE, '\0');
  AVProbeData data{};
  data.filename = "";
  data.buf = reinterpret_cast<unsigned char *>(head.data());
  data.buf_size = size;
  int score = 0;
  return av_probe_input_format3(&data, 1, &score) && score > AVPROBE_SCORE_RETRY;
}

// Opens the container of the file at `path`, as a file and nothing else.
bool openContainer(const std::string &path, Input &in, AudioFailure &failure, std::string &error) {
  // Failures come back as results; the libraries' own log lines would only clutter stderr.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  if (!fileExists(path)) {
    failure = AudioFailure::Unreadable;
    error = lookupEntry(path) ? "not a plain file" : std::strerror(ENOENT);
    return false;
  }
  // The path is a file and nothing else: no protocol is taken from its name, and a demuxer of
  // playlists (HLS, concat) may open no other protocol, so nothing reaches the network.
  AVFormatContext *raw = nullptr;
  AVDictionary *openOptions = nullptr;
  av_dict_set(&openOptions, "protocol_whitelist", "file", 0);
  int rc = avformat_open_input(&raw, ("file:" + path).c_str(), nullptr, &openOptions);
  av_dict_free(&openOptions);
  if (rc < 0) {
    // Errors of the system (no permission, an I/O error) keep their reason; a file that no
    // demuxer could read is corrupt when its first bytes look like a format, else no audio.
    // A demuxer chosen by the name's extension that finds no stream answers EINVAL: that too
    // is a file that can be read but is no such audio.
    const IoResult readable = checkReadable(path);
    failure = !readable.ok() || (rc != AVERROR_INVALIDDATA && rc != AVERROR(EINVAL))
                  ? AudioFailure::Unreadable
              : looksLikeSomeFormat(path) ? AudioFailure::Corrupt
                                          : AudioFailure::NotAudio;
    error = readable.ok() ? avError(rc) : readable.text();
    return false;
  }
  in.format.reset(raw);
  return true;
}

// The codec of the first audio stream, for audio this build cannot decode.
std::string firstAudioCodec(const AVFormatContext *format) {
  const AVCodecDescriptor *d = nullptr;
  for (unsigned i = 0; i < format->nb_streams && !d; ++i)
    if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
      d = avcodec_descriptor_get(format->streams[i]->codecpar->codec_id);
  return d ? d->name : "this audio codec";
}

// Finds the best audio stream of the opened container and the decoder for it.
bool findAudioStream(Input &in, const AVCodec *&decoder, AudioFailure &failure,
                     std::string &error) {
  AVFormatContext *raw = in.format.get();
  int rc = avformat_find_stream_info(raw, nullptr);
  if (rc < 0) {
    failure = AudioFailure::Corrupt;
    error = avError(rc);
    return false;
  }
  rc = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (rc == AVERROR_STREAM_NOT_FOUND) {
    failure = AudioFailure::NotAudio;
    error = "no audio stream";
    return false;
  }
  if (rc < 0 || !decoder) {
    // Audio streams there are, but none this build can decode: name the first one's codec.
    failure = AudioFailure::NoDecoder;
    error = "no decoder for " + firstAudioCodec(raw);
    return false;
  }
  in.stream = raw->streams[rc];
  // Only the chosen stream's packets matter.
  for (unsigned i = 0; i < raw->nb_streams; ++i)
    if (raw->streams[i] != in.stream) raw->streams[i]->discard = AVDISCARD_ALL;
  return true;
}

bool openCodec(Input &in, const AVCodec *decoder, AudioFailure &failure, std::string &error) {
  in.codec.reset(avcodec_alloc_context3(decoder));
  if (!in.codec) {
    failure = AudioFailure::Unreadable;
    error = avError(AVERROR(ENOMEM));
    return false;
  }
  avcodec_parameters_to_context(in.codec.get(), in.stream->codecpar);
  in.codec->pkt_timebase = in.stream->time_base;
  in.codec->thread_count = 1; // conversions run in parallel, one thread each
  if (int rc = avcodec_open2(in.codec.get(), decoder, nullptr); rc < 0) {
    failure = AudioFailure::NoDecoder;
    error = avError(rc);
    return false;
  }
  return true;
}

// Finds the best audio stream of the opened container and opens a decoder for it.
bool openDecoder(Input &in, AudioFailure &failure, std::string &error) {
  const AVCodec *decoder = nullptr;
  return findAudioStream(in, decoder, failure, error) && openCodec(in, decoder, failure, error);
}

} // namespace

bool openInput(const std::string &path, Input &in, AudioFailure &failure, std::string &error) {
  return openContainer(path, in, failure, error) && openDecoder(in, failure, error);
}

double containerDuration(const Input &in) {
  if (in.stream->duration != AV_NOPTS_VALUE && in.stream->duration > 0)
    return static_cast<double>(in.stream->duration) * av_q2d(in.stream->time_base);
  if (in.format->duration != AV_NOPTS_VALUE && in.format->duration > 0)
    return static_cast<double>(in.format->duration) / AV_TIME_BASE;
  return 0;
}

} // namespace platform::convert
