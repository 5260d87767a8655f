#pragma once

#include "platform/convert/AudioConvert.h"
#include "platform/convert/Ffmpeg.h"

#include <string>

// A source opened with FFmpeg's libraries, its best audio stream and a decoder for it.
namespace platform::convert {

struct Input {
  FormatPtr format;
  AVStream *stream = nullptr;
  CodecPtr codec;
};

// Opens `path` and its decoder; on failure fills `failure` and `error`.
bool openInput(const std::string &path, Input &in, AudioFailure &failure, std::string &error);

// The length of the stream, as the container gives it; 0 when it does not say.
double containerDuration(const Input &in);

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

} // namespace platform::convert
