#pragma once

// FFmpeg's and LAME's objects owned by smart pointers, freed on every path, and FFmpeg's text
// for an error code. Only the conversion module's units include this.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}
#include <lame/lame.h>

#include <memory>
#include <string>

namespace platform::convert {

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

// FFmpeg's text for an AVERROR code.
std::string avError(int code);

} // namespace platform::convert
