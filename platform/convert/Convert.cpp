// The conversion module's operations: a probe of a source, its texts, and its conversion to
// MP3 as stages (open, tag, decode and encode, check the stream was whole, flush).

#include "platform/convert/AudioConvert.h"

#include "platform/convert/Decoder.h"
#include "platform/convert/Mp3Encoder.h"
#include "platform/convert/Tags.h"

#include <algorithm>
#include <cstdio>

namespace platform {
namespace {

using namespace convert;

// Decodes the whole stream into the encoder, telling the progress after each frame and stopping
// on cancel; decodeFrames' result.
int encodeStream(Input &in, Mp3Encoder &encoder, const ConvertOptions &options, bool &cancelled,
                 int &lastError) {
  return decodeFrames(
      in,
      [&](const AVFrame &frame) {
        if (!encoder.encode(frame)) return false;
        if (options.progress && frame.nb_samples > 0)
          options.progress(encoder.secondsIn(), avio_tell(in.format->pb));
        return true;
      },
      [&] {
        cancelled = options.cancel && options.cancel->load(std::memory_order_relaxed);
        return !cancelled;
      },
      lastError);
}

// Why a stream that decoded to its end without a failure of the encoder is still no whole
// conversion; empty when it is one. A decoder may skip what it cannot read without an error:
// audio missing from a length the container knows (not merely estimated from the bit rate) is
// damage too.
std::string streamProblem(const Input &in, const Mp3Encoder &encoder, int rc, int lastError) {
  if (rc < 0) return avError(rc);
  if (!encoder.started())
    return lastError < 0 ? avError(lastError) : "no audio frame could be decoded";
  const double expected = containerDuration(in);
  if (expected <= 0 || in.format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
    return {};
  const double decoded = encoder.secondsIn();
  if (decoded >= expected - std::max(0.25, 0.01 * expected)) return {};
  char text[96];
  std::snprintf(text, sizeof text, "the audio stream ends after %.1f of %.1f seconds", decoded,
                expected);
  return lastError < 0 ? avError(lastError) + " (" + text + ")" : std::string(text);
}

} // namespace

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

  Mp3Encoder encoder(outputFd, options.bitRateKbps);
  std::string problem;
  if (encoder.write(audio::id3v23Tag(tags))) {
    int lastError = 0;
    const int rc = encodeStream(in, encoder, options, result.cancelled, lastError);
    if (!encoder.failed() && !result.cancelled) {
      problem = streamProblem(in, encoder, rc, lastError);
      if (problem.empty()) encoder.finish();
    }
  }
  result.bytesWritten = encoder.bytesWritten();
  result.sampleRate = encoder.sampleRate();
  result.channels = encoder.channels();
  if (result.cancelled) {
    result.error = "cancelled";
    return result;
  }
  result.error = encoder.failed() ? encoder.error() : problem;
  result.seconds = encoder.secondsOut();
  result.ok = result.error.empty();
  return result;
}

} // namespace platform
