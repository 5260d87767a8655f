#pragma once

#include "platform/convert/Ffmpeg.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::convert {

// Decoded audio resampled to the MP3's layout and rate (44.1 and 48 kHz are kept, every other
// rate becomes 44.1 kHz; mono stays mono, more channels become stereo) and encoded by LAME at a
// constant bit rate, the bytes written to a descriptor in chunks of at most kOutputBytes. The
// encoder is set up from the first frame, whose layout and rate are certain, and the resampler
// again whenever the stream changes its format; where neither the rate nor the layout changes,
// the samples are only scaled to floats, as the resampler would, without one. LAME gets at most
// kChunk samples a call, so that its buffers and ours stay small. The first failure is kept;
// after it every call fails.
class Mp3Encoder {
public:
  Mp3Encoder(int outputFd, int bitRateKbps) : fd_(outputFd), bitRateKbps_(bitRateKbps) {}
  ~Mp3Encoder();
  Mp3Encoder(const Mp3Encoder &) = delete;
  Mp3Encoder &operator=(const Mp3Encoder &) = delete;

  // Samples handed to LAME in one call, and the most bytes held before they are written.
  static constexpr int kChunk = 1152;
  static constexpr std::size_t kOutputBytes = 24576;

  // Queues bytes as they stand (the tag ahead of the frames).
  bool write(std::string_view bytes);
  // Encodes a decoded frame.
  bool encode(const AVFrame &frame);
  // Encodes what the resampler and LAME still hold, the end of the stream, and writes it all.
  bool finish();

  bool started() const { return lame_ != nullptr; }
  bool failed() const { return failed_; }
  const std::string &error() const { return error_; }
  // The bytes that reached the descriptor.
  int64_t bytesWritten() const { return bytesWritten_; }
  // The seconds of the source encoded so far, and of the MP3.
  double secondsIn() const { return inRate_ > 0 ? double(samplesIn_) / inRate_ : 0; }
  double secondsOut() const { return sampleRate_ > 0 ? double(samplesOut_) / sampleRate_ : 0; }
  int sampleRate() const { return sampleRate_; }
  int channels() const { return outLayout_.nb_channels; }

private:
  bool formatChanged(const AVFrame &frame) const;
  bool setUp(const AVFrame &frame);
  bool setUpLame(int outRate);
  bool resampleAndEncode(const AVFrame *frame); // no frame: what the resampler holds
  bool scaleAndEncode(const AVFrame &frame);
  bool encodeFloats(const float *left, const float *right, int samples);
  bool makeRoom(std::size_t bytes);
  bool flush();
  bool fail(std::string why);

  int fd_;
  int bitRateKbps_;
  LamePtr lame_;
  ResamplerPtr resampler_;
  bool direct_ = false; // the samples go to LAME without the resampler
  int inRate_ = 0;
  AVChannelLayout inLayout_{};
  AVSampleFormat inFormat_ = AV_SAMPLE_FMT_NONE;
  AVChannelLayout outLayout_{};
  int sampleRate_ = 0;
  std::vector<float> left_, right_;
  std::vector<unsigned char> out_; // encoded, not yet written
  std::size_t outUsed_ = 0;
  int64_t samplesIn_ = 0;
  int64_t samplesOut_ = 0;
  int64_t bytesWritten_ = 0;
  bool failed_ = false;
  std::string error_;
};

} // namespace platform::convert
