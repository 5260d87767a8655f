#pragma once

#include "analysis/Id3v1.h"
#include "analysis/Id3v2.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class FileBlocks;
class ScanBlock;

// The first accepted frame of a stream.
struct FrameData {
  bool Located;   // a frame was accepted by the frame scan
  int32_t Offset; // from the start of the scan block it was found in
  uint16_t ByteLength;
  bool ZeroRun; // the six bytes after the header are all zero
  std::array<uint8_t, 4> Header;
  uint8_t VersionIndex;
  uint8_t LayerIndex;
  bool CrcPresent;
  uint16_t BitRateIndex;
  uint16_t SampleRateIndex;
  bool PaddingFlag;
  bool PrivateFlag;
  uint8_t ModeIndex;
  uint8_t ModeExtension;
  bool CopyrightFlag;
  bool OriginalFlag;
  uint8_t EmphasisIndex;
};

// A Xing or VBRI header found in the first frame.
struct VBRData {
  bool Present;
  std::string Tag; // "Xing" or "VBRI"
  int32_t FrameCount;
  int32_t ByteCount;
  uint8_t Quality;
  std::string EncoderText; // Xing only: the 8 bytes after the quality field, zeros kept
};

// Analyses an MPEG audio file (MPEG 1, 2, 2.5; Layers I to III) without walking its frames: the
// first frame behind an ID3v2 tag, its Xing or VBRI header, an encoder tag near the end. The
// cost stays flat for any file size: three scan blocks of 3458 bytes at most, on top of the tag
// readers' own reads.
class TMPEGaudio {
public:
  static constexpr int kBlockSize = 3458; // twice 1729, the longest frame
  static constexpr int kScanPositions = 1730;

  TMPEGaudio() { FResetData(); }
  virtual ~TMPEGaudio() = default;
  TMPEGaudio(const TMPEGaudio &) = delete;
  TMPEGaudio &operator=(const TMPEGaudio &) = delete;

  void FResetData();
  // Reports I/O only: false when the file could not be opened or read. Whether it held audio is
  // Valid()'s answer. `fileName` is a native path.
  bool ReadFromFile(const std::string &fileName);
  // The same over a file already open, whose bytes the tag readers share: the analyser's own
  // tag readers read through it too.
  bool ReadFromBlocks(FileBlocks &file);

  int32_t FileLength() const { return fileLength; }
  std::string Version() const;
  std::string Layer() const;
  uint16_t BitRate() const;
  uint16_t SampleRate() const;
  std::string ChannelMode() const;
  std::string Emphasis() const;
  int32_t Frames() const;
  double Duration() const;
  uint8_t EncoderID() const;
  std::string Encoder() const;
  bool Valid() const;

  const std::string &TailTag() const { return tailTag; }
  const VBRData &VbrHeader() const { return vbrHeader; }
  const FrameData &FirstFrame() const { return firstFrame; }
  const TID3v1 &Id3v1Reader() const { return id3v1Reader; }
  const TID3v2 &Id3v2Reader() const { return id3v2Reader; }
  // The frame count estimated from frames sampled over a stream without a Xing or VBRI header
  // whose frames do not all have the first frame's bit rate; 0 for any other stream, whose
  // figures come from the header or from the file length.
  double EstimatedFrames() const { return estimatedFrames; }

private:
  uint8_t FGetVBREncoderID() const;
  uint8_t FGetCBREncoderID() const;
  // Runs the frame scan over a block of the file; false on a read error.
  bool scanForFrame(ScanBlock &block);
  bool readBlocks(FileBlocks &file);
  // For a stream without a VBR header: checks the bit rates of frames in the middle and at the
  // end, and estimates the frame count when they vary. False on a read error.
  bool checkConstantBitRate(FileBlocks &file, int64_t firstFramePosition, int scannedTail);

  int32_t fileLength;
  std::string tailTag;
  double estimatedFrames;
  int64_t estimatedBytes; // the audio data the estimate covers
  VBRData vbrHeader;
  FrameData firstFrame;
  TID3v1 id3v1Reader;
  TID3v2 id3v2Reader;
};

// The pieces of the analysis, open for tests.
namespace mpeg {

extern const std::array<std::string_view, 4> MPEG_VERSION;
extern const std::array<std::string_view, 4> MPEG_LAYER;
extern const std::array<std::string_view, 5> MPEG_CM_MODE;
extern const std::array<std::string_view, 4> MPEG_EMPHASIS;
extern const std::array<std::string_view, 7> MPEG_ENCODER;

bool LooksLikeHeader(const uint8_t *b);
// Takes the four header bytes apart into Header and the index fields up to EmphasisIndex; where
// the frame sits (Located, Offset, ByteLength, ZeroRun) is the scan's business and stays as is.
void SplitHeader(const uint8_t *b, FrameData &frame);
uint16_t LengthFactor(const FrameData &frame);
uint16_t TableBitRate(const FrameData &frame);
uint16_t TableSampleRate(const FrameData &frame);
uint8_t PaddingLength(const FrameData &frame);
uint16_t FrameByteLength(const FrameData &frame);
int VbrHeaderOffset(const FrameData &frame);
// The Xing or VBRI header at `q` of a block (the block must hold q + 128 bytes).
VBRData ReadVbrHeaderAt(const uint8_t *block, int q);
// "LAME" and the 4 bytes after it, or "GOGO", looked for from the end of a 3458-byte tail block
// over 2 * frameLength + 1 windows; empty when none.
std::string ScanForEncoderTag(const uint8_t *block, uint16_t frameLength);

} // namespace mpeg
