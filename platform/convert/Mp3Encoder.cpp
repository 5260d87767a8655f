#include "platform/convert/Mp3Encoder.h"

#include "platform/Folder.h"
#include "platform/convert/AudioConvert.h"

#include <algorithm>
#include <mutex>
#include <type_traits>

namespace platform::convert {
namespace {

// LAME fills shared tables the first time its parameters are set up; one set-up at a time.
std::mutex lameSetUpMutex;

} // namespace

Mp3Encoder::~Mp3Encoder() {
  av_channel_layout_uninit(&inLayout_);
  av_channel_layout_uninit(&outLayout_);
}

bool Mp3Encoder::fail(std::string why) {
  if (!failed_) error_ = std::move(why);
  failed_ = true;
  return false;
}

// Queued bytes go out when the next piece would not fit; a piece larger than the queue goes out
// at once.
bool Mp3Encoder::write(std::string_view bytes) {
  if (failed_ || !makeRoom(bytes.size())) return false;
  if (bytes.size() > out_.size() - outUsed_) {
    if (const IoResult io = writeAll(fd_, bytes); !io.ok()) return fail(io.text());
    bytesWritten_ += static_cast<int64_t>(bytes.size());
    return true;
  }
  std::copy(bytes.begin(), bytes.end(), out_.begin() + static_cast<std::ptrdiff_t>(outUsed_));
  outUsed_ += bytes.size();
  return true;
}

bool Mp3Encoder::makeRoom(std::size_t bytes) {
  if (out_.empty()) out_.resize(kOutputBytes);
  return out_.size() - outUsed_ >= bytes || flush();
}

bool Mp3Encoder::flush() {
  if (failed_) return false;
  const IoResult io =
      writeAll(fd_, std::string_view(reinterpret_cast<const char *>(out_.data()), outUsed_));
  if (!io.ok()) return fail(io.text());
  bytesWritten_ += static_cast<int64_t>(outUsed_);
  outUsed_ = 0;
  return true;
}

bool Mp3Encoder::formatChanged(const AVFrame &frame) const {
  return frame.sample_rate != inRate_ || frame.format != inFormat_ ||
         av_channel_layout_compare(&frame.ch_layout, &inLayout_) != 0;
}

bool Mp3Encoder::encode(const AVFrame &frame) {
  if (failed_) return false;
  if (frame.nb_samples <= 0) return true;
  if ((!lame_ || formatChanged(frame)) && !setUp(frame)) return false;
  samplesIn_ += frame.nb_samples;
  return direct_ ? scaleAndEncode(frame) : resampleAndEncode(&frame);
}

bool Mp3Encoder::finish() {
  if (failed_ || !lame_ || (resampler_ && !resampleAndEncode(nullptr))) return false;
  constexpr std::size_t kFlushBytes = 7200; // LAME's bound for what its flush gives
  if (!makeRoom(kFlushBytes)) return false;
  const int bytes = lame_encode_flush(lame_.get(), out_.data() + outUsed_,
                                      static_cast<int>(out_.size() - outUsed_));
  if (bytes < 0) return fail("the MP3 encoder failed (" + std::to_string(bytes) + ")");
  outUsed_ += static_cast<std::size_t>(bytes);
  return flush();
}

// Hands the samples to LAME kChunk at a time, its output queued.
bool Mp3Encoder::encodeFloats(const float *left, const float *right, int samples) {
  for (int at = 0; at < samples; at += kChunk) {
    const int n = std::min(kChunk, samples - at);
    // LAME's bound for the bytes of n samples.
    if (!makeRoom(static_cast<std::size_t>(n) * 5 / 4 + 7200)) return false;
    const int bytes =
        lame_encode_buffer_ieee_float(lame_.get(), left + at, right + at, n, out_.data() + outUsed_,
                                      static_cast<int>(out_.size() - outUsed_));
    if (bytes < 0) return fail("the MP3 encoder failed (" + std::to_string(bytes) + ")");
    outUsed_ += static_cast<std::size_t>(bytes);
  }
  return true;
}

bool Mp3Encoder::resampleAndEncode(const AVFrame *frame) {
  const int inSamples = frame ? frame->nb_samples : 0;
  const int capacity = swr_get_out_samples(resampler_.get(), inSamples) + 32;
  left_.resize(static_cast<std::size_t>(capacity));
  right_.resize(static_cast<std::size_t>(capacity));
  uint8_t *out[2] = {reinterpret_cast<uint8_t *>(left_.data()),
                     reinterpret_cast<uint8_t *>(right_.data())};
  const int n =
      swr_convert(resampler_.get(), out, capacity,
                  frame ? const_cast<const uint8_t **>(frame->extended_data) : nullptr, inSamples);
  if (n < 0) return fail(avError(n));
  if (n == 0) return true;
  samplesOut_ += n;
  return encodeFloats(left_.data(), outLayout_.nb_channels == 2 ? right_.data() : left_.data(), n);
}

namespace {

// Whether the frame's samples become floats by a scale alone: integers of 16 or 32 bits and
// floats, interleaved or planar.
bool scalable(AVSampleFormat format) {
  switch (format) {
  case AV_SAMPLE_FMT_S16:
  case AV_SAMPLE_FMT_S16P:
  case AV_SAMPLE_FMT_S32:
  case AV_SAMPLE_FMT_S32P:
  case AV_SAMPLE_FMT_FLT:
  case AV_SAMPLE_FMT_FLTP:
    return true;
  default:
    return false;
  }
}

// A sample as a float in [-1, 1), scaled as libswresample scales it: by a power of two, so
// that the floats are the resampler's to the bit.
template <typename T> float scaled(T v) {
  if constexpr (std::is_same_v<T, int16_t>)
    return v * (1.0f / (1 << 15));
  else if constexpr (std::is_same_v<T, int32_t>)
    return v * (1.0f / (1U << 31));
  else
    return v;
}

// Samples [from, from + n) of the frame's one or two channels as floats.
template <typename T>
void scaleInto(const AVFrame &frame, int channels, int from, int n, float *left, float *right) {
  if (av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame.format))) {
    for (int c = 0; c < channels; ++c) {
      const T *in = reinterpret_cast<const T *>(frame.extended_data[c]) + from;
      float *to = c == 0 ? left : right;
      for (int i = 0; i < n; ++i)
        to[i] = scaled(in[i]);
    }
    return;
  }
  const T *in = reinterpret_cast<const T *>(frame.extended_data[0]) +
                static_cast<std::ptrdiff_t>(from) * channels;
  if (channels == 1) {
    for (int i = 0; i < n; ++i)
      left[i] = scaled(in[i]);
    return;
  }
  for (int i = 0; i < n; ++i) {
    left[i] = scaled(in[2 * i]);
    right[i] = scaled(in[2 * i + 1]);
  }
}

} // namespace

// A frame of the MP3's rate and layout: planar floats go to LAME as they are, other samples
// through a buffer of kChunk.
bool Mp3Encoder::scaleAndEncode(const AVFrame &frame) {
  const int channels = outLayout_.nb_channels;
  const int samples = frame.nb_samples;
  samplesOut_ += samples;
  if (frame.format == AV_SAMPLE_FMT_FLTP) {
    const auto *left = reinterpret_cast<const float *>(frame.extended_data[0]);
    const auto *right =
        channels == 2 ? reinterpret_cast<const float *>(frame.extended_data[1]) : left;
    return encodeFloats(left, right, samples);
  }
  left_.resize(kChunk);
  right_.resize(kChunk);
  for (int at = 0; at < samples; at += kChunk) {
    const int n = std::min(kChunk, samples - at);
    switch (frame.format) {
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
      scaleInto<int16_t>(frame, channels, at, n, left_.data(), right_.data());
      break;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
      scaleInto<int32_t>(frame, channels, at, n, left_.data(), right_.data());
      break;
    default:
      scaleInto<float>(frame, channels, at, n, left_.data(), right_.data());
      break;
    }
    if (!encodeFloats(left_.data(), channels == 2 ? right_.data() : left_.data(), n)) return false;
  }
  return true;
}

bool Mp3Encoder::setUpLame(int outRate) {
  av_channel_layout_uninit(&outLayout_);
  av_channel_layout_default(&outLayout_, inLayout_.nb_channels == 1 ? 1 : 2);
  std::lock_guard<std::mutex> lock(lameSetUpMutex);
  lame_.reset(lame_init());
  if (!lame_) return fail("the MP3 encoder could not be set up");
  lame_set_num_channels(lame_.get(), outLayout_.nb_channels);
  lame_set_in_samplerate(lame_.get(), outRate);
  lame_set_out_samplerate(lame_.get(), outRate);
  lame_set_mode(lame_.get(), outLayout_.nb_channels == 1 ? MONO : JOINT_STEREO);
  lame_set_VBR(lame_.get(), vbr_off);
  lame_set_brate(lame_.get(), bitRateKbps_);
  lame_set_bWriteVbrTag(lame_.get(), 0); // a CBR file needs no Xing frame
  // The algorithm quality FFmpeg's MP3 encoder uses unless told otherwise; the library's own
  // default (3) costs a quarter more processor time for the same bit rate.
  lame_set_quality(lame_.get(), 5);
  if (lame_init_params(lame_.get()) < 0)
    return fail("the MP3 encoder refused " + std::to_string(bitRateKbps_) + " kbit/s at " +
                std::to_string(outRate) + " Hz");
  sampleRate_ = outRate;
  return true;
}

bool Mp3Encoder::setUp(const AVFrame &frame) {
  inRate_ = frame.sample_rate;
  inFormat_ = static_cast<AVSampleFormat>(frame.format);
  av_channel_layout_uninit(&inLayout_);
  if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame.ch_layout.nb_channels <= 0)
    av_channel_layout_default(&inLayout_, std::max(frame.ch_layout.nb_channels, 1));
  else
    av_channel_layout_copy(&inLayout_, &frame.ch_layout);
  if (!lame_) {
    if (!setUpLame(audio::outputSampleRate(inRate_))) return false;
  } else if (resampler_) {
    // The stream changed its format: what the old resampler holds goes out first.
    if (!resampleAndEncode(nullptr)) return false;
  }
  resampler_.reset();
  direct_ = inRate_ == sampleRate_ && scalable(inFormat_) &&
            av_channel_layout_compare(&inLayout_, &outLayout_) == 0;
  if (direct_) return true;
  SwrContext *raw = nullptr;
  int rc = swr_alloc_set_opts2(&raw, &outLayout_, AV_SAMPLE_FMT_FLTP, sampleRate_, &inLayout_,
                               inFormat_, inRate_, 0, nullptr);
  resampler_.reset(raw);
  if (rc < 0 || (rc = swr_init(raw)) < 0) return fail(avError(rc));
  return true;
}

} // namespace platform::convert
