#include "platform/convert/Mp3Encoder.h"

#include "platform/Folder.h"
#include "platform/convert/AudioConvert.h"

#include <algorithm>
#include <mutex>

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

bool Mp3Encoder::write(std::string_view bytes) {
  if (failed_) return false;
  if (const IoResult io = writeAll(fd_, bytes); !io.ok()) return fail(io.text());
  bytesWritten_ += static_cast<int64_t>(bytes.size());
  return true;
}

bool Mp3Encoder::emit(int encodedBytes) {
  if (encodedBytes < 0)
    return fail("the MP3 encoder failed (" + std::to_string(encodedBytes) + ")");
  return write(std::string_view(reinterpret_cast<const char *>(mp3_.data()),
                                static_cast<std::size_t>(encodedBytes)));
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
  return resampleAndEncode(&frame);
}

bool Mp3Encoder::finish() {
  if (failed_ || !lame_ || !resampleAndEncode(nullptr)) return false;
  mp3_.resize(7200);
  return emit(lame_encode_flush(lame_.get(), mp3_.data(), static_cast<int>(mp3_.size())));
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
  mp3_.resize(static_cast<std::size_t>(n) * 5 / 4 + 7200);
  const int bytes = lame_encode_buffer_ieee_float(
      lame_.get(), left_.data(), outLayout_.nb_channels == 2 ? right_.data() : left_.data(), n,
      mp3_.data(), static_cast<int>(mp3_.size()));
  return emit(bytes);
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
  SwrContext *raw = nullptr;
  int rc = swr_alloc_set_opts2(&raw, &outLayout_, AV_SAMPLE_FMT_FLTP, sampleRate_, &inLayout_,
                               inFormat_, inRate_, 0, nullptr);
  resampler_.reset(raw);
  if (rc < 0 || (rc = swr_init(raw)) < 0) return fail(avError(rc));
  return true;
}

} // namespace platform::convert
