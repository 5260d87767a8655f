#include "AudioConvert.h"

#include "platform/Cp932.h"
#include "platform/File.h"
#include "platform/SameFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#include <lame/lame.h>

#include <aifffile.h>
#include <commentsframe.h>
#include <fileref.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <tag.h>
#include <textidentificationframe.h>
#include <wavfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace platform {
namespace {

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Owners of the libraries' objects, freed on every path.
struct FormatCloser {
  void operator()(AVFormatContext *p) const { avformat_close_input(&p); }
};
struct CodecFreer {
  void operator()(AVCodecContext *p) const { avcodec_free_context(&p); }
};
struct PacketFreer {
  void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct FrameFreer {
  void operator()(AVFrame *p) const { av_frame_free(&p); }
};
struct ResamplerFreer {
  void operator()(SwrContext *p) const { swr_free(&p); }
};
struct LameCloser {
  void operator()(lame_global_flags *p) const { lame_close(p); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerFreer>;
using LamePtr = std::unique_ptr<lame_global_flags, LameCloser>;

// ---- Texts ---------------------------------------------------------------------------------

// True when `bytes` read as CP932 holds at least one double-byte character and nothing the code
// page does not define: then an 8-bit tag text is taken as CP932 rather than ISO-8859-1.
bool looksLikeCp932(const std::string &bytes) {
  bool doubleByte = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80 || (b >= 0xA1 && b <= 0xDF)) continue;
    if (!isCp932LeadByte(b) || i + 1 >= bytes.size()) return false;
    const auto t = static_cast<unsigned char>(bytes[++i]);
    if (t < 0x40 || t == 0x7F || t > 0xFC) return false;
    doubleByte = true;
  }
  return doubleByte && cp932ToUtf8(bytes).find("\xEF\xBF\xBD") == std::string::npos;
}

// A TagLib text as UTF-8. `eightBit` says that the text was stored as 8-bit bytes (an ID3v2
// frame in encoding 0, an ID3v1 tag, a RIFF INFO chunk), which TagLib read as ISO-8859-1.
std::string utf8Of(const TagLib::String &text, bool eightBit) {
  if (eightBit && text.isLatin1()) {
    const std::string bytes = text.to8Bit(false);
    if (looksLikeCp932(bytes)) return cp932ToUtf8(bytes);
  }
  return text.to8Bit(true);
}

// Whether the text of frame `id` of an ID3v2 tag was stored as 8-bit bytes; true also when the
// tag has no such frame, since the text then comes from an ID3v1 tag or a RIFF INFO chunk.
bool eightBitFrame(const TagLib::ID3v2::Tag *tag, const char *id) {
  if (!tag) return true;
  const auto &map = tag->frameListMap();
  const auto found = map.find(id);
  if (found == map.end() || found->second.isEmpty()) return true;
  TagLib::ID3v2::Frame *first = found->second.front();
  if (auto *text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame *>(first))
    return text->textEncoding() == TagLib::String::Latin1;
  if (auto *comment = dynamic_cast<TagLib::ID3v2::CommentsFrame *>(first))
    return comment->textEncoding() == TagLib::String::Latin1;
  return false;
}

bool tagsFromTagLib(const std::string &path, AudioTags &tags) {
  TagLib::FileRef ref(path.c_str(), false);
  if (ref.isNull() || !ref.tag()) return false;
  const TagLib::Tag *tag = ref.tag();

  // Formats whose tags may hold 8-bit texts; every other format TagLib reads stores Unicode.
  bool mayBeEightBit = false;
  const TagLib::ID3v2::Tag *id3v2 = nullptr;
  const TagLib::Tag *info = nullptr; // a WAV file's RIFF INFO chunk, for what ID3v2 leaves empty
  if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(ref.file())) {
    mayBeEightBit = true;
    if (mpeg->hasID3v2Tag()) id3v2 = mpeg->ID3v2Tag();
  } else if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(ref.file())) {
    mayBeEightBit = true;
    if (wav->hasID3v2Tag()) id3v2 = wav->ID3v2Tag();
    if (wav->hasInfoTag()) info = wav->InfoTag();
  } else if (auto *aiff = dynamic_cast<TagLib::RIFF::AIFF::File *>(ref.file())) {
    mayBeEightBit = true;
    if (aiff->hasID3v2Tag()) id3v2 = aiff->tag();
  }
  auto text = [&](TagLib::String (TagLib::Tag::*field)() const, const char *frame) {
    const TagLib::String value = (tag->*field)();
    if (value.isEmpty() && info) return utf8Of((info->*field)(), true);
    return utf8Of(value, mayBeEightBit && eightBitFrame(id3v2, frame));
  };
  auto number = [&](unsigned (TagLib::Tag::*field)() const) {
    unsigned value = (tag->*field)();
    if (value == 0 && info) value = (info->*field)();
    return static_cast<int>(std::min(value, 9999u));
  };
  tags.title = text(&TagLib::Tag::title, "TIT2");
  tags.artist = text(&TagLib::Tag::artist, "TPE1");
  tags.album = text(&TagLib::Tag::album, "TALB");
  tags.genre = text(&TagLib::Tag::genre, "TCON");
  tags.comment = text(&TagLib::Tag::comment, "COMM");
  tags.track = number(&TagLib::Tag::track);
  tags.year = number(&TagLib::Tag::year);
  return true;
}

// The leading decimal number of a text ("3/12", "2003-05-01"), 0 when none.
int leadingNumber(const char *text) {
  int value = 0;
  for (const char *p = text; *p >= '0' && *p <= '9' && value < 100000; ++p)
    value = value * 10 + (*p - '0');
  return value;
}

// libavformat's metadata (container first, then the stream's) for formats TagLib does not read.
void tagsFromFormat(const AVFormatContext *format, const AVStream *stream, AudioTags &tags) {
  auto get = [&](const char *key) -> std::string {
    for (const AVDictionary *dict : {format->metadata, stream->metadata}) {
      if (const AVDictionaryEntry *e = av_dict_get(dict, key, nullptr, 0))
        return sanitizeUtf8(e->value);
    }
    return {};
  };
  tags.title = get("title");
  tags.artist = get("artist");
  tags.album = get("album");
  tags.genre = get("genre");
  tags.comment = get("comment");
  tags.track = leadingNumber(get("track").c_str());
  tags.year = leadingNumber(get("date").c_str());
  if (tags.year == 0) tags.year = leadingNumber(get("year").c_str());
}

// ---- Decoding ------------------------------------------------------------------------------

// An opened input with its best audio stream and a decoder for it.
struct Input {
  FormatPtr format;
  AVStream *stream = nullptr;
  CodecPtr codec;
};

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

// Opens `path` and its decoder; on failure fills `failure` and `error`.
bool openInput(const std::string &path, Input &in, AudioFailure &failure, std::string &error) {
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
  rc = avformat_find_stream_info(raw, nullptr);
  if (rc < 0) {
    failure = AudioFailure::Corrupt;
    error = avError(rc);
    return false;
  }
  const AVCodec *decoder = nullptr;
  rc = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (rc == AVERROR_STREAM_NOT_FOUND) {
    failure = AudioFailure::NotAudio;
    error = "no audio stream";
    return false;
  }
  if (rc < 0 || !decoder) {
    // Audio streams there are, but none this build can decode: name the first one's codec.
    failure = AudioFailure::NoDecoder;
    const AVCodecDescriptor *d = nullptr;
    for (unsigned i = 0; i < raw->nb_streams && !d; ++i)
      if (raw->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
        d = avcodec_descriptor_get(raw->streams[i]->codecpar->codec_id);
    error = std::string("no decoder for ") + (d ? d->name : "this audio codec");
    return false;
  }
  in.stream = raw->streams[rc];
  // Only the chosen stream's packets matter.
  for (unsigned i = 0; i < raw->nb_streams; ++i)
    if (raw->streams[i] != in.stream) raw->streams[i]->discard = AVDISCARD_ALL;

  in.codec.reset(avcodec_alloc_context3(decoder));
  if (!in.codec) {
    failure = AudioFailure::Unreadable;
    error = avError(AVERROR(ENOMEM));
    return false;
  }
  avcodec_parameters_to_context(in.codec.get(), in.stream->codecpar);
  in.codec->pkt_timebase = in.stream->time_base;
  in.codec->thread_count = 1; // conversions run in parallel, one thread each
  rc = avcodec_open2(in.codec.get(), decoder, nullptr);
  if (rc < 0) {
    failure = AudioFailure::NoDecoder;
    error = avError(rc);
    return false;
  }
  return true;
}

double containerDuration(const Input &in) {
  if (in.stream->duration != AV_NOPTS_VALUE && in.stream->duration > 0)
    return static_cast<double>(in.stream->duration) * av_q2d(in.stream->time_base);
  if (in.format->duration != AV_NOPTS_VALUE && in.format->duration > 0)
    return static_cast<double>(in.format->duration) / AV_TIME_BASE;
  return 0;
}

// Reads packets of the stream and hands every decoded frame to `onFrame` (which returns false
// to stop). Returns 0 at the end of the stream, an AVERROR on a read or decode error, or 1 when
// `onFrame` or `keepGoing` stopped it. A packet that does not decode is an error only when more
// of the stream follows it: a last frame cut short is the end of many a file that plays well.
// The error of such a last packet goes to `lastPacketError`.
template <typename OnFrame, typename KeepGoing>
int decodeFrames(Input &in, OnFrame onFrame, KeepGoing keepGoing, int &lastPacketError) {
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!packet || !frame) return AVERROR(ENOMEM);
  auto drain = [&]() -> int {
    for (;;) {
      int rc = avcodec_receive_frame(in.codec.get(), frame.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
      if (rc < 0) return rc;
      const bool more = onFrame(*frame);
      av_frame_unref(frame.get());
      if (!more) return 1;
    }
  };
  int damaged = 0; // the error of the last packet, while no other packet followed it
  for (;;) {
    if (!keepGoing()) return 1;
    int rc = av_read_frame(in.format.get(), packet.get());
    if (rc == AVERROR_EOF) break;
    if (rc < 0) return rc;
    if (packet->stream_index != in.stream->index) {
      av_packet_unref(packet.get());
      continue;
    }
    if (damaged != 0) return damaged;
    rc = avcodec_send_packet(in.codec.get(), packet.get());
    av_packet_unref(packet.get());
    if (rc < 0 && rc != AVERROR(EAGAIN)) {
      damaged = rc;
      continue;
    }
    rc = drain();
    if (rc == 1) return 1;
    if (rc < 0) damaged = rc;
  }
  avcodec_send_packet(in.codec.get(), nullptr); // flush the decoder's delayed frames
  const int rc = drain();
  lastPacketError = rc < 0 ? rc : damaged;
  return rc > 0 ? rc : 0;
}

// ---- Encoding ------------------------------------------------------------------------------

// LAME fills shared tables the first time its parameters are set up; one set-up at a time.
std::mutex lameSetUpMutex;

// Writes all of `data` to `fd`; the system's reason on failure.
bool writeAll(int fd, const void *data, std::size_t size, int64_t &written, std::string &error) {
  const auto *p = static_cast<const unsigned char *>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
    written += n;
  }
  return true;
}

// Whether a text can go into a frame of encoding 0. Only ASCII does: the player's software, like
// our own reader and every Japanese tagger, takes the bytes of such a frame as CP932, so an
// ISO-8859-1 "é" would come out as a different character there.
bool fitsEncodingZero(const std::string &utf8) {
  return std::all_of(utf8.begin(), utf8.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// UTF-8 to UTF-16 little endian; characters beyond U+FFFF as surrogate pairs.
std::string utf16le(const std::string &utf8) {
  std::string out;
  auto unit = [&](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  const std::string text = sanitizeUtf8(utf8);
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    uint32_t c;
    int extra;
    if (b < 0x80)
      c = b, extra = 0;
    else if (b < 0xE0)
      c = b & 0x1F, extra = 1;
    else if (b < 0xF0)
      c = b & 0x0F, extra = 2;
    else
      c = b & 0x07, extra = 3;
    for (int k = 1; k <= extra && i + k < text.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += 1 + extra;
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(0xD800 | (c >> 10));
      unit(0xDC00 | (c & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

// A text in the frame's encoding: 0 and its ASCII bytes, or 1 and UTF-16 with its byte-order
// mark. `terminated` ends it with a zero character (a comment's description).
std::string encodedText(const std::string &utf8, unsigned char encoding, bool terminated) {
  std::string out = encoding == 0 ? utf8 : "\xFF\xFE" + utf16le(utf8);
  if (terminated) out.append(encoding == 0 ? 1 : 2, '\0');
  return out;
}

} // namespace

// ---- Public operations ---------------------------------------------------------------------

bool readAudioTags(const std::string &path, AudioTags &tags) {
  AudioTags read;
  if (!tagsFromTagLib(path, read)) return false;
  tags = std::move(read);
  return true;
}

AudioProbe probeAudio(const std::string &path) {
  AudioProbe probe;
  Input in;
  if (!openInput(path, in, probe.failure, probe.error)) return probe;

  probe.codec = avcodec_get_name(in.stream->codecpar->codec_id);
  probe.container = in.format->iformat->name;
  probe.durationSeconds = containerDuration(in);
  probe.sampleRate = in.codec->sample_rate;
  probe.channels = in.codec->ch_layout.nb_channels;

  // The first frame must decode: a header that parses over data that does not is corrupt.
  bool decoded = false;
  int packets = 0;
  int lastError = 0;
  const int rc = decodeFrames(
      in,
      [&](const AVFrame &frame) {
        decoded = true;
        if (probe.sampleRate <= 0) probe.sampleRate = frame.sample_rate;
        if (probe.channels <= 0) probe.channels = frame.ch_layout.nb_channels;
        return false;
      },
      [&] { return ++packets <= 200; }, lastError);
  if (!decoded) {
    probe.failure = AudioFailure::Corrupt;
    probe.error = rc < 0          ? avError(rc)
                  : lastError < 0 ? avError(lastError)
                                  : "no audio frame could be decoded";
    return probe;
  }
  if (!tagsFromTagLib(path, probe.tags)) tagsFromFormat(in.format.get(), in.stream, probe.tags);
  probe.ok = true;
  return probe;
}

ConvertResult convertToMp3(const std::string &source, int outputFd, const AudioTags &tags,
                           const ConvertOptions &options) {
  ConvertResult result;
  Input in;
  AudioFailure failure = AudioFailure::None;
  if (!openInput(source, in, failure, result.error)) return result;

  // The encoder is set up from the first decoded frame, whose layout and rate are certain.
  LamePtr lame;
  ResamplerPtr resampler;
  int inRate = 0;
  AVChannelLayout inLayout{};
  AVSampleFormat inFormat = AV_SAMPLE_FMT_NONE;
  AVChannelLayout outLayout{};
  std::vector<float> left, right;
  std::vector<unsigned char> mp3;
  int64_t samplesIn = 0;
  int64_t samplesOut = 0;
  bool failed = false;

  auto fail = [&](std::string why) {
    if (!failed) result.error = std::move(why);
    failed = true;
    return false;
  };
  auto emit = [&](int encodedBytes) {
    if (encodedBytes < 0)
      return fail("the MP3 encoder failed (" + std::to_string(encodedBytes) + ")");
    return writeAll(outputFd, mp3.data(), static_cast<std::size_t>(encodedBytes),
                    result.bytesWritten, result.error) ||
           fail(result.error);
  };
  // Resamples what `frame` holds (or, with no frame, what the resampler still holds) and
  // encodes it.
  auto encode = [&](const AVFrame *frame) {
    const int inSamples = frame ? frame->nb_samples : 0;
    const int capacity = swr_get_out_samples(resampler.get(), inSamples) + 32;
    left.resize(static_cast<std::size_t>(capacity));
    right.resize(static_cast<std::size_t>(capacity));
    uint8_t *out[2] = {reinterpret_cast<uint8_t *>(left.data()),
                       reinterpret_cast<uint8_t *>(right.data())};
    const int n = swr_convert(resampler.get(), out, capacity,
                              frame ? const_cast<const uint8_t **>(frame->extended_data) : nullptr,
                              inSamples);
    if (n < 0) return fail(avError(n));
    if (n == 0) return true;
    samplesOut += n;
    mp3.resize(static_cast<std::size_t>(n) * 5 / 4 + 7200);
    const int bytes = lame_encode_buffer_ieee_float(
        lame.get(), left.data(), outLayout.nb_channels == 2 ? right.data() : left.data(), n,
        mp3.data(), static_cast<int>(mp3.size()));
    return emit(bytes);
  };
  auto setUp = [&](const AVFrame &frame) {
    inRate = frame.sample_rate;
    inFormat = static_cast<AVSampleFormat>(frame.format);
    av_channel_layout_uninit(&inLayout);
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame.ch_layout.nb_channels <= 0)
      av_channel_layout_default(&inLayout, std::max(frame.ch_layout.nb_channels, 1));
    else
      av_channel_layout_copy(&inLayout, &frame.ch_layout);
    const int outRate = audio::outputSampleRate(inRate);
    if (!lame) {
      av_channel_layout_uninit(&outLayout);
      av_channel_layout_default(&outLayout, inLayout.nb_channels == 1 ? 1 : 2);
      std::lock_guard<std::mutex> lock(lameSetUpMutex);
      lame.reset(lame_init());
      if (!lame) return fail("the MP3 encoder could not be set up");
      lame_set_num_channels(lame.get(), outLayout.nb_channels);
      lame_set_in_samplerate(lame.get(), outRate);
      lame_set_out_samplerate(lame.get(), outRate);
      lame_set_mode(lame.get(), outLayout.nb_channels == 1 ? MONO : JOINT_STEREO);
      lame_set_VBR(lame.get(), vbr_off);
      lame_set_brate(lame.get(), options.bitRateKbps);
      lame_set_bWriteVbrTag(lame.get(), 0); // a CBR file needs no Xing frame
      if (lame_init_params(lame.get()) < 0)
        return fail("the MP3 encoder refused " + std::to_string(options.bitRateKbps) +
                    " kbit/s at " + std::to_string(outRate) + " Hz");
      result.sampleRate = outRate;
      result.channels = outLayout.nb_channels;
    } else if (resampler) {
      // The stream changed its format: what the old resampler holds goes out first.
      if (!encode(nullptr)) return false;
    }
    SwrContext *raw = nullptr;
    int rc = swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_FLTP, result.sampleRate, &inLayout,
                                 inFormat, inRate, 0, nullptr);
    resampler.reset(raw);
    if (rc < 0 || (rc = swr_init(raw)) < 0) return fail(avError(rc));
    return true;
  };

  const std::string tag = audio::id3v23Tag(tags);
  if (!writeAll(outputFd, tag.data(), tag.size(), result.bytesWritten, result.error)) {
    return result;
  }

  int lastError = 0;
  const int rc = decodeFrames(
      in,
      [&](const AVFrame &frame) {
        if (frame.nb_samples <= 0) return true;
        if (!lame || frame.sample_rate != inRate || frame.format != inFormat ||
            av_channel_layout_compare(&frame.ch_layout, &inLayout) != 0) {
          if (!setUp(frame)) return false;
        }
        samplesIn += frame.nb_samples;
        if (!encode(&frame)) return false;
        if (options.progress)
          options.progress(static_cast<double>(samplesIn) / inRate, avio_tell(in.format->pb));
        return true;
      },
      [&] {
        if (options.cancel && options.cancel->load(std::memory_order_relaxed)) {
          result.cancelled = true;
          return false;
        }
        return true;
      },
      lastError);

  if (!failed && !result.cancelled && rc < 0) fail(avError(rc));
  if (!failed && !result.cancelled && !lame)
    fail(lastError < 0 ? avError(lastError) : "no audio frame could be decoded");
  // A decoder may skip what it cannot read without an error: audio missing from a length the
  // container knows (not merely estimated from the bit rate) is damage too.
  const double expected = containerDuration(in);
  if (!failed && !result.cancelled && expected > 0 &&
      in.format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
    const double decoded = static_cast<double>(samplesIn) / inRate;
    if (decoded < expected - std::max(0.25, 0.01 * expected)) {
      char text[96];
      std::snprintf(text, sizeof text, "the audio stream ends after %.1f of %.1f seconds", decoded,
                    expected);
      fail(lastError < 0 ? avError(lastError) + " (" + text + ")" : std::string(text));
    }
  }
  if (!failed && !result.cancelled) {
    if (encode(nullptr)) {
      mp3.resize(7200);
      emit(lame_encode_flush(lame.get(), mp3.data(), static_cast<int>(mp3.size())));
    }
  }
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  if (result.cancelled) {
    result.error = "cancelled";
    return result;
  }
  result.seconds = result.sampleRate > 0 ? static_cast<double>(samplesOut) / result.sampleRate : 0;
  result.ok = !failed;
  return result;
}

namespace audio {

std::string id3v23Tag(const AudioTags &tags) {
  std::string frames;
  auto frame = [&](const char *id, const std::string &body) {
    const auto size = static_cast<uint32_t>(body.size());
    // ID3v2.3 frame header: id, size (32 bits, big endian, not sync-safe), two flag bytes.
    frames += id;
    frames += {static_cast<char>(size >> 24),
               static_cast<char>(size >> 16),
               static_cast<char>(size >> 8),
               static_cast<char>(size),
               0,
               0};
    frames += body;
  };
  auto text = [&](const char *id, const std::string &value) {
    const std::string utf8 = sanitizeUtf8(value);
    if (utf8.empty()) return;
    const unsigned char encoding = fitsEncodingZero(utf8) ? 0 : 1;
    frame(id, static_cast<char>(encoding) + encodedText(utf8, encoding, false));
  };
  text("TIT2", tags.title);
  text("TPE1", tags.artist);
  text("TALB", tags.album);
  if (tags.track > 0) text("TRCK", std::to_string(tags.track));
  if (tags.year > 0) text("TYER", std::to_string(tags.year));
  text("TCON", tags.genre);
  if (const std::string comment = sanitizeUtf8(tags.comment); !comment.empty()) {
    // COMM: encoding, language, an empty description, the text.
    const unsigned char encoding = fitsEncodingZero(comment) ? 0 : 1;
    frame("COMM", static_cast<char>(encoding) + std::string("jpn") +
                      encodedText("", encoding, true) + encodedText(comment, encoding, false));
  }
  if (frames.empty()) return {};
  // Header: "ID3", version 3.0, no flags, the size of the frames in 4 sync-safe bytes of 7 bits.
  const auto size = static_cast<uint32_t>(frames.size());
  std::string header = "ID3";
  header += {3,
             0,
             0,
             static_cast<char>((size >> 21) & 0x7F),
             static_cast<char>((size >> 14) & 0x7F),
             static_cast<char>((size >> 7) & 0x7F),
             static_cast<char>(size & 0x7F)};
  return header + frames;
}

} // namespace audio

} // namespace platform
