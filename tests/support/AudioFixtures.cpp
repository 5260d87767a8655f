/*
 * Makes small audio files for tests and reads their metadata back. writeTone encodes a computed
 * signal with FFmpeg in a chosen container and codec, and returns an empty string on success or
 * the reason it failed. The tag writers change a file that already exists, through TagLib, so they
 * come after the tone is written. formatMetadata reads through FFmpeg instead, which gives a view
 * of the tags independent of the library that wrote them.
 */
#include "AudioFixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include <fileref.h>
#include <id3v2tag.h>
#include <tag.h>
#include <textidentificationframe.h>
#include <wavfile.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>

namespace fixtures {
namespace {

// Turns an FFmpeg error code into its text.
std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// One sample of channel `c` at sample index `i`, in -0.55 to 0.55: a tone and a little noise,
// so that encoders work about as hard as on music.
float toneSample(int c, int64_t i, int rate) {
  // Each channel has its own pitch, 440 Hz for the first and 660 Hz for the second, so channels
  // can be told apart.
  const double pitch = 440.0 * (1 + c * 0.5);
  // The noise is a hash of the sample index and channel, not a random generator. The same sample
  // gets the same value on each run, wherever the frame boundaries fall.
  uint32_t h = static_cast<uint32_t>(i * 2654435761u) ^ static_cast<uint32_t>(c * 40503u);
  h ^= h >> 15;
  h *= 2246822519u;
  h ^= h >> 13;
  const double noise = (static_cast<double>(h & 0xFFFF) / 65535.0 - 0.5) * 0.1;
  return static_cast<float>(
      0.5 * std::sin(2 * std::numbers::pi * pitch * static_cast<double>(i) / rate) + noise);
}

// Fills the frame with the samples from index `first` on. Planar formats keep each channel in its
// own plane, packed ones interleave them in plane 0: in stereo, sample 3 of channel 1 is at index
// 7.
void fillFrame(AVFrame &frame, int64_t first, int rate) {
  const int channels = frame.ch_layout.nb_channels;
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av_sample_fmt_is_planar(format);
  for (int c = 0; c < channels; ++c) {
    for (int i = 0; i < frame.nb_samples; ++i) {
      const float v = toneSample(c, first + i, rate);
      const int plane = planar ? c : 0;
      const int index = planar ? i : i * channels + c;
      // The planar and packed variants of a format differ only in layout, which is settled above,
      // so both share one case here.
      switch (av_get_packed_sample_fmt(format)) {
      case AV_SAMPLE_FMT_S16:
        reinterpret_cast<int16_t *>(frame.extended_data[plane])[index] =
            static_cast<int16_t>(v * 32767);
        break;
      case AV_SAMPLE_FMT_S32:
        reinterpret_cast<int32_t *>(frame.extended_data[plane])[index] =
            static_cast<int32_t>(v * 2147483647.0);
        break;
      case AV_SAMPLE_FMT_FLT:
        reinterpret_cast<float *>(frame.extended_data[plane])[index] = v;
        break;
      case AV_SAMPLE_FMT_DBL:
        reinterpret_cast<double *>(frame.extended_data[plane])[index] = v;
        break;
      default:
        break;
      }
    }
  }
}

} // namespace

std::string writeTone(const std::string &path, const Tone &tone) {
  AVFormatContext *out = nullptr;
  int rc = avformat_alloc_output_context2(&out, nullptr, tone.format.c_str(), path.c_str());
  if (rc < 0) return "muxer " + tone.format + ": " + avError(rc);
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext *)> outOwner(out,
                                                                         [](AVFormatContext *p) {
                                                                           // The output is opened late, so pb is still null
                                                                           // when an earlier step fails. On success this is
                                                                           // also what closes the file, before writeTone
                                                                           // returns to its caller.
                                                                           if (p->pb)
                                                                             avio_closep(&p->pb);
                                                                           avformat_free_context(p);
                                                                         });
  const AVCodec *codec = avcodec_find_encoder_by_name(tone.codec.c_str());
  if (!codec) return "no encoder " + tone.codec;
  AVStream *stream = avformat_new_stream(out, nullptr);
  AVCodecContext *ctx = avcodec_alloc_context3(codec);
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext *)> ctxOwner(
      ctx, [](AVCodecContext *p) { avcodec_free_context(&p); });
  ctx->sample_rate = tone.sampleRate;
  av_channel_layout_default(&ctx->ch_layout, tone.channels);
  ctx->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  ctx->time_base = AVRational{1, tone.sampleRate};
  if (tone.bitRate > 0) ctx->bit_rate = tone.bitRate;
  ctx->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  // Some containers keep the codec's setup data in their own header. The encoder has to know this
  // before it is opened.
  if (out->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if ((rc = avcodec_open2(ctx, codec, nullptr)) < 0) return "encoder: " + avError(rc);
  // Copied after opening, because the encoder fills in its setup data only then.
  avcodec_parameters_from_context(stream->codecpar, ctx);
  stream->time_base = ctx->time_base;
  if ((rc = avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) return avError(rc);
  if ((rc = avformat_write_header(out, nullptr)) < 0) return "header: " + avError(rc);

  AVPacket *packet = av_packet_alloc();
  AVFrame *frame = av_frame_alloc();
  // One frame sent may yield no packet or several, so this takes packets until the encoder wants
  // more input or is finished; neither counts as an error.
  auto drain = [&]() -> int {
    for (;;) {
      int r = avcodec_receive_packet(ctx, packet);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
      if (r < 0) return r;
      // Writing the header may have changed the stream's time base, so the encoder's timestamps
      // are converted to the one now in force.
      av_packet_rescale_ts(packet, ctx->time_base, stream->time_base);
      packet->stream_index = stream->index;
      if ((r = av_interleaved_write_frame(out, packet)) < 0) return r;
    }
  };
  const int64_t total = static_cast<int64_t>(tone.seconds * tone.sampleRate);
  // Encoders without a fixed frame size, such as PCM, report 0 and get blocks of 1024 samples.
  const int frameSize = ctx->frame_size > 0 ? ctx->frame_size : 1024;
  for (int64_t done = 0; done < total && rc >= 0;) {
    frame->nb_samples = static_cast<int>(std::min<int64_t>(frameSize, total - done));
    if (ctx->frame_size > 0 &&
        !(codec->capabilities & (AV_CODEC_CAP_VARIABLE_FRAME_SIZE | AV_CODEC_CAP_SMALL_LAST_FRAME)))
      frame->nb_samples = frameSize; // the last frame is padded with the tone's continuation
    // The unref at the end of each pass clears the frame's fields, so they are set again every
    // time.
    frame->format = ctx->sample_fmt;
    frame->sample_rate = ctx->sample_rate;
    av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
    if ((rc = av_frame_get_buffer(frame, 0)) < 0) break;
    fillFrame(*frame, done, tone.sampleRate);
    frame->pts = done;
    // Has to come before the unref, which resets nb_samples. With a padded last frame `done`
    // passes `total`, which ends the loop as well.
    done += frame->nb_samples;
    rc = avcodec_send_frame(ctx, frame);
    av_frame_unref(frame);
    if (rc >= 0) rc = drain();
  }
  // A null frame tells the encoder that the input has ended; the drain that follows collects the
  // packets it still held back.
  if (rc >= 0) rc = avcodec_send_frame(ctx, nullptr);
  if (rc >= 0) rc = drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  if (rc < 0) return "encoding: " + avError(rc);
  if ((rc = av_write_trailer(out)) < 0) return "trailer: " + avError(rc);
  return {};
}

// Replaces the basic tags of an existing file. An empty text or a zero track or year clears that
// field. Returns false if TagLib does not recognise the file or cannot save it.
bool writeTags(const std::string &path, const platform::AudioTags &tags) {
  TagLib::FileRef ref(path.c_str(), false);
  if (ref.isNull() || !ref.tag()) return false;
  TagLib::Tag *tag = ref.tag();
  tag->setTitle(TagLib::String(tags.title, TagLib::String::UTF8));
  tag->setArtist(TagLib::String(tags.artist, TagLib::String::UTF8));
  tag->setAlbum(TagLib::String(tags.album, TagLib::String::UTF8));
  tag->setGenre(TagLib::String(tags.genre, TagLib::String::UTF8));
  tag->setComment(TagLib::String(tags.comment, TagLib::String::UTF8));
  tag->setTrack(static_cast<unsigned>(tags.track));
  tag->setYear(static_cast<unsigned>(tags.year));
  return ref.save();
}

bool writeWavTitleBytes(const std::string &path, const std::string &bytes, bool infoChunk) {
  TagLib::RIFF::WAV::File file(path.c_str(), false);
  if (!file.isValid()) return false;
  if (infoChunk) {
    file.InfoTag()->setTitle(TagLib::String(bytes, TagLib::String::Latin1));
    // StripOthers removes the other kind of tag, so a reader finds the title in one place only.
    return file.save(TagLib::RIFF::WAV::File::Info, TagLib::File::StripOthers);
  }
  TagLib::ID3v2::Tag *tag = file.ID3v2Tag();
  tag->removeFrames("TIT2");
  // Latin-1 maps each byte to the code point of the same value, so bytes in any encoding, CP932
  // for instance, go into the ID3v2 frame unchanged.
  auto *frame = new TagLib::ID3v2::TextIdentificationFrame("TIT2", TagLib::String::Latin1);
  frame->setText(TagLib::String(bytes, TagLib::String::Latin1));
  // The tag takes ownership of the frame, so it is not deleted here.
  tag->addFrame(frame);
  return file.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v3);
}

// Returns an empty string both when the file cannot be opened and when the key is absent.
std::string formatMetadata(const std::string &path, const std::string &key) {
  AVFormatContext *in = nullptr;
  if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return {};
  avformat_find_stream_info(in, nullptr);
  std::string value;
  const int s = av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  // The container's metadata is searched first, then the audio stream's, where formats such as Ogg
  // keep their tags. Without an audio stream the second dictionary is null, in which av_dict_get
  // finds nothing.
  for (const AVDictionary *dict : {in->metadata, s >= 0 ? in->streams[s]->metadata : nullptr}) {
    if (const AVDictionaryEntry *e = av_dict_get(dict, key.c_str(), nullptr, 0)) {
      // Copied out, since closing the input frees the dictionaries.
      value = e->value;
      break;
    }
  }
  avformat_close_input(&in);
  return value;
}

} // namespace fixtures
