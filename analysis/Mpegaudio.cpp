#include "Mpegaudio.h"

#include "analysis/FileBlocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace mpeg {

const std::array<std::string_view, 4> MPEG_VERSION = {"MPEG 2.5", "MPEG ?", "MPEG 2", "MPEG 1"};
const std::array<std::string_view, 4> MPEG_LAYER = {"Layer ?", "Layer III", "Layer II", "Layer I"};
const std::array<std::string_view, 5> MPEG_CM_MODE = {"Stereo", "Joint Stereo", "Dual Channel",
                                                      "Mono", "Unknown"};
const std::array<std::string_view, 4> MPEG_EMPHASIS = {"None", "50/15 ms", "Unknown", "CCIT J.17"};
const std::array<std::string_view, 7> MPEG_ENCODER = {"Unknown", "Xing", "FhG",  "LAME",
                                                      "Blade",   "GoGo", "Shine"};

namespace {

constexpr uint8_t kVersion1 = 3; // version index of MPEG 1
constexpr uint8_t kLayerI = 3;   // layer indices: 1 Layer III, 2 Layer II, 3 Layer I
constexpr uint8_t kLayerII = 2;
constexpr uint8_t kMono = 3;

using RateRow = std::array<uint16_t, 16>;
// ISO/IEC 11172-3 (MPEG 1) and the lower sampling frequencies of ISO/IEC 13818-3 (MPEG 2, also
// used by MPEG 2.5). Index 0 is free format, 15 forbidden.
constexpr RateRow kNone{};
constexpr RateRow kV1L1{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0};
constexpr RateRow kV1L2{0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
constexpr RateRow kV1L3{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr RateRow kV2L1{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0};
constexpr RateRow kV2L23{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};

// [version index][layer index][bit-rate index], kbit/s.
constexpr std::array<std::array<RateRow, 4>, 4> MPEG_BIT_RATE = {{
    {kNone, kV2L23, kV2L23, kV2L1}, // MPEG 2.5
    {kNone, kNone, kNone, kNone},   // reserved
    {kNone, kV2L23, kV2L23, kV2L1}, // MPEG 2
    {kNone, kV1L3, kV1L2, kV1L1},   // MPEG 1
}};

// [version index][sample-rate index], Hz.
constexpr std::array<std::array<uint16_t, 4>, 4> MPEG_SAMPLE_RATE = {{
    {11025, 12000, 8000, 0},  // MPEG 2.5
    {0, 0, 0, 0},             // reserved
    {22050, 24000, 16000, 0}, // MPEG 2
    {44100, 48000, 32000, 0}, // MPEG 1
}};

int32_t bigEndian32(const uint8_t *p) {
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                              (uint32_t{p[2]} << 8) | p[3]);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Rounds to the nearest integer, halves to the even neighbour, whatever the rounding mode.
double roundHalfEven(double x) {
  double r = std::round(x); // halves away from zero
  if (std::fabs(x - std::trunc(x)) == 0.5) r = 2.0 * std::round(x / 2.0);
  return r;
}

} // namespace

bool LooksLikeHeader(const uint8_t *b) {
  // b0: 1111 1111    b1: 111v vllp    b2: bbbb ssPp    b3: mmxx coee
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
  if (((b[1] >> 3) & 3) == 1) return false; // reserved version
  if (((b[1] >> 1) & 3) == 0) return false; // reserved layer
  const int bitRateIndex = b[2] >> 4;
  if (bitRateIndex == 15 || bitRateIndex == 0) return false; // forbidden, free format
  if (((b[2] >> 2) & 3) == 3) return false;                  // reserved sample rate
  return (b[3] & 3) != 2;                                    // reserved emphasis
}

void SplitHeader(const uint8_t *b, FrameData &frame) {
  std::memcpy(frame.Header.data(), b, 4);
  frame.VersionIndex = (b[1] >> 3) & 3;
  frame.LayerIndex = (b[1] >> 1) & 3;
  frame.CrcPresent = (b[1] & 1) == 0;
  frame.BitRateIndex = b[2] >> 4;
  frame.SampleRateIndex = (b[2] >> 2) & 3;
  frame.PaddingFlag = (b[2] >> 1) & 1;
  frame.PrivateFlag = b[2] & 1;
  frame.ModeIndex = b[3] >> 6;
  frame.ModeExtension = (b[3] >> 4) & 3;
  frame.CopyrightFlag = (b[3] >> 3) & 1;
  frame.OriginalFlag = (b[3] >> 2) & 1;
  frame.EmphasisIndex = b[3] & 3;
}

uint16_t LengthFactor(const FrameData &frame) {
  // Samples per frame / 8: 384, 1152, 1152 (MPEG 1) and 384, 1152, 576 (MPEG 2 and 2.5).
  if (frame.VersionIndex == kVersion1) return frame.LayerIndex == kLayerI ? 48 : 144;
  if (frame.LayerIndex == kLayerI) return 48;
  return frame.LayerIndex == kLayerII ? 144 : 72;
}

uint16_t TableBitRate(const FrameData &frame) {
  return MPEG_BIT_RATE[frame.VersionIndex & 3][frame.LayerIndex & 3][frame.BitRateIndex & 15];
}

uint16_t TableSampleRate(const FrameData &frame) {
  return MPEG_SAMPLE_RATE[frame.VersionIndex & 3][frame.SampleRateIndex & 3];
}

uint8_t PaddingLength(const FrameData &frame) {
  if (!frame.PaddingFlag) return 0;
  return frame.LayerIndex == kLayerI ? 4 : 1; // Layer I slots are 4 bytes
}

uint16_t FrameByteLength(const FrameData &frame) {
  const uint16_t sampleRate = TableSampleRate(frame);
  if (sampleRate == 0) return 0;
  double length =
      static_cast<double>(LengthFactor(frame)) * TableBitRate(frame) * 1000.0 / sampleRate;
  return static_cast<uint16_t>(static_cast<int64_t>(std::trunc(length)) + PaddingLength(frame));
}

int VbrHeaderOffset(const FrameData &frame) {
  // Behind the side information, which is shorter for mono and for the lower sample rates.
  if (frame.VersionIndex == kVersion1) return frame.ModeIndex == kMono ? 21 : 36;
  return frame.ModeIndex == kMono ? 13 : 21;
}

VBRData ReadVbrHeaderAt(const uint8_t *block, int q) {
  VBRData vbr{};
  const uint8_t *h = block + q;
  if (std::memcmp(h, "Xing", 4) == 0) {
    // "Xing", flags, frames, bytes, 100-byte TOC, quality; read at these places whatever the
    // flags say.
    vbr.Present = true;
    vbr.Tag = "Xing";
    vbr.FrameCount = bigEndian32(h + 8);
    vbr.ByteCount = bigEndian32(h + 12);
    vbr.Quality = h[119];
    vbr.EncoderText.assign(reinterpret_cast<const char *>(h + 120), 8);
  }
  if (std::memcmp(h, "VBRI", 4) == 0) {
    // "VBRI", version (2), delay (2), quality (2), bytes, frames.
    vbr.Present = true;
    vbr.Tag = "VBRI";
    vbr.Quality = h[9];
    vbr.ByteCount = bigEndian32(h + 10);
    vbr.FrameCount = bigEndian32(h + 14);
  }
  return vbr;
}

std::string ScanForEncoderTag(const uint8_t *block, uint16_t frameLength) {
  for (int i = 0; i <= 2 * int{frameLength}; ++i) {
    const int at = TMPEGaudio::kBlockSize - 8 - i;
    if (at < 0) break;
    const uint8_t *w = block + at;
    if (std::memcmp(w, "LAME", 4) == 0) return std::string(reinterpret_cast<const char *>(w), 8);
    if (std::memcmp(w, "GOGO", 4) == 0) return "GOGO";
  }
  return {};
}

} // namespace mpeg

using namespace mpeg;

void TMPEGaudio::FResetData() {
  fileLength = 0;
  tailTag.clear();
  estimatedFrames = 0;
  estimatedBytes = 0;
  vbrHeader = VBRData{};
  firstFrame = FrameData{};
  firstFrame.VersionIndex = 1;
  firstFrame.SampleRateIndex = 3;
  firstFrame.ModeIndex = 4;
  firstFrame.ModeExtension = 4;
  firstFrame.EmphasisIndex = 2;
  id3v1Reader.ResetData();
  id3v2Reader.ResetData();
}

// A scan block: 3458 bytes from a position of the file, bytes past its end zero, and bytes
// before its start too (a tail block of a file shorter than the block starts before the file).
// Only the parts the scans look at are read: the frame scan's first half (enough for a frame at
// the start of the block and its successor), then, should it look further, the rest.
class ScanBlock {
public:
  static constexpr int kFirstPart = TMPEGaudio::kScanPositions + 3; // every header tested

  ScanBlock(FileBlocks &file, int64_t position)
      : file_(file), position_(position),
        before_(static_cast<int>(std::clamp<int64_t>(-position, 0, TMPEGaudio::kBlockSize))),
        available_(static_cast<int>(
            std::clamp<int64_t>(file.size() - position, 0, TMPEGaudio::kBlockSize))) {
    bytes_.fill(0);
  }

  const uint8_t *data() const { return bytes_.data(); }
  // The count a read of the whole block gives.
  int available() const { return available_; }

  // Makes bytes [0, end) valid; false on a read error.
  bool need(int end) {
    if (end <= prefix_) return true;
    return load(prefix_, prefix_ == 0 ? std::max(end, kFirstPart) : TMPEGaudio::kBlockSize,
                &prefix_);
  }
  // Makes bytes [begin, end) valid; false on a read error.
  bool needRange(int begin, int end) { return load(begin, end, nullptr); }

private:
  bool load(int begin, int end, int *prefix) {
    end = std::min(end, TMPEGaudio::kBlockSize);
    begin = std::max(begin, before_);
    const int inFile = std::min(end, available_);
    if (inFile > begin && file_.read(position_ + begin, bytes_.data() + begin,
                                     static_cast<std::size_t>(inFile - begin), 0) != inFile - begin)
      return false;
    if (prefix) *prefix = end;
    return true;
  }

  FileBlocks &file_;
  int64_t position_;
  int before_; // bytes of the block before the file's start
  int available_;
  int prefix_ = 0;
  std::array<uint8_t, TMPEGaudio::kBlockSize> bytes_;
};

bool TMPEGaudio::scanForFrame(ScanBlock &scan) {
  firstFrame = FrameData{};
  const uint8_t *block = scan.data();
  for (int p = 0; p < kScanPositions; ++p) {
    if (!scan.need(p + 4)) return false;
    if (!LooksLikeHeader(block + p)) continue; // not a frame header: try the next byte
    SplitHeader(block + p, firstFrame);
    const int length = FrameByteLength(firstFrame);
    const int next = p + length;
    // The next frame's header only has to be plausible, not to agree with this one.
    if (next + 4 > kBlockSize) continue;
    if (!scan.need(next + 4)) return false;
    if (!LooksLikeHeader(block + next)) continue;
    const int vbrAt = p + VbrHeaderOffset(firstFrame);
    if (!scan.need(std::max(p + 10, vbrAt + 128))) return false;
    firstFrame.Located = true;
    firstFrame.Offset = p;
    firstFrame.ByteLength = static_cast<uint16_t>(length);
    firstFrame.ZeroRun =
        std::all_of(block + p + 4, block + p + 10, [](uint8_t b) { return b == 0; });
    vbrHeader = ReadVbrHeaderAt(block, vbrAt);
    return true;
  }
  return true;
}

bool TMPEGaudio::ReadFromFile(const std::string &fileName) {
  FileBlocks file;
  if (!file.open(fileName)) {
    FResetData();
    return false;
  }
  return ReadFromBlocks(file);
}

bool TMPEGaudio::ReadFromBlocks(FileBlocks &file) {
  FResetData();
  // The analysis goes on only when both tag readers can read the file. The ID3v1 reader, which
  // needs the last 128 bytes, reads them in readBlocks together with the tail block; here only
  // the size it needs is checked.
  const bool result = file.size() >= 128 && id3v2Reader.ReadFromBlocks(file) && readBlocks(file);
  if (!firstFrame.Located) FResetData();
  return result;
}

bool TMPEGaudio::readBlocks(FileBlocks &file) {
  fileLength = static_cast<int32_t>(file.size());
  const int32_t tagSize = id3v2Reader.Size();
  ScanBlock first(file, tagSize);
  if (!scanForFrame(first)) return false;
  int64_t blockPosition = tagSize;
  if (!firstFrame.Located && first.available() == kBlockSize) {
    blockPosition = (int64_t{fileLength} - tagSize) / 2;
    ScanBlock middle(file, blockPosition);
    if (!scanForFrame(middle)) return false;
  }

  // The encoder tag scan looks at the last 2 * ByteLength + 8 bytes of the tail block, which ends
  // where an ID3v1 tag begins: one read of the file's end serves both.
  const bool tail = firstFrame.Located && !vbrHeader.Present;
  const int scanned = std::min(kBlockSize, 2 * int{firstFrame.ByteLength} + 8);
  if (tail && !file.fetch(int64_t{fileLength} - 128 - scanned, 128 + scanned)) return false;
  if (!id3v1Reader.ReadFromBlocks(file)) {
    firstFrame = FrameData{}; // as when the tag reader fails first: the reset state
    return false;
  }
  if (tail) {
    // The block ends where the audio ends; in a file shorter than that it starts before the
    // file, and what lies before reads as zero: a short stream is still a stream.
    const int64_t position = int64_t{fileLength} - kBlockSize - (id3v1Reader.Exists() ? 128 : 0);
    ScanBlock block(file, position);
    if (!block.needRange(kBlockSize - scanned, kBlockSize)) return false;
    tailTag = ScanForEncoderTag(block.data(), firstFrame.ByteLength);
    if (!checkConstantBitRate(file, blockPosition + firstFrame.Offset, scanned)) return false;
  }
  return true;
}

namespace {

// A header of the same stream as `first`: plausible, and of its version, layer and sample rate.
bool sameStream(const uint8_t *b, const FrameData &first) {
  if (!LooksLikeHeader(b)) return false;
  FrameData f{};
  SplitHeader(b, f);
  return f.VersionIndex == first.VersionIndex && f.LayerIndex == first.LayerIndex &&
         f.SampleRateIndex == first.SampleRateIndex;
}

int lengthAt(const uint8_t *b) {
  FrameData f{};
  SplitHeader(b, f);
  return FrameByteLength(f);
}

// Frames of one stream found in bytes read from the file.
struct FrameRun {
  int frames = 0;         // frames whose headers are inside the bytes
  int64_t start = 0;      // where the first of them starts, from the start of the bytes
  int64_t bytes = 0;      // what they take
  bool otherRate = false; // a header with another bit rate than the first frame's
};

// The run of frames in `bytes` (read at file position `at`) from the first header whose
// successor is a header of the same stream, or which ends where the audio ends.
FrameRun runOfFrames(std::string_view bytes, int64_t at, int64_t audioEnd, const FrameData &first) {
  FrameRun run;
  const auto *b = reinterpret_cast<const uint8_t *>(bytes.data());
  const int size = static_cast<int>(bytes.size());
  int p = 0;
  for (; p + 4 <= size; ++p) {
    if (!sameStream(b + p, first)) continue;
    const int next = p + lengthAt(b + p);
    if (at + next == audioEnd || (next + 4 <= size && sameStream(b + next, first))) break;
  }
  run.start = p;
  // Walk from frame to frame: inside the run, a header stands where the last frame ends.
  while (p + 4 <= size && at + p < audioEnd && sameStream(b + p, first)) {
    if ((b[p + 2] >> 4) != first.BitRateIndex) run.otherRate = true;
    // A frame counts when its header is inside, also when it ends beyond: the frames that
    // end inside would favour the short ones.
    const int length = lengthAt(b + p);
    ++run.frames;
    run.bytes += length;
    p += length;
  }
  return run;
}

} // namespace

bool TMPEGaudio::checkConstantBitRate(FileBlocks &file, int64_t firstFramePosition,
                                      int scannedTail) {
  const int64_t audioEnd = int64_t{fileLength} - (id3v1Reader.Exists() ? 128 : 0);
  const int64_t audioStart = firstFramePosition;
  // A stream shorter than four scan blocks (under a second at 128 kbit/s) keeps its figures.
  if (audioEnd - audioStart < 4 * int64_t{kBlockSize}) return true;
  const int length = firstFrame.ByteLength;

  // The run of frames in `count` bytes at `position`.
  auto runAt = [&](int64_t position, int64_t count, FrameRun &run) {
    std::string bytes(static_cast<std::size_t>(count), '\0');
    const int64_t got = file.read(position, bytes.data(), bytes.size(), 0);
    if (got < 0) return false;
    bytes.resize(static_cast<std::size_t>(got));
    run = runOfFrames(bytes, position, audioEnd, firstFrame);
    return true;
  };
  // A run long enough for a sync on the widest frame of the stream, and its successor.
  FrameData widest = firstFrame;
  widest.BitRateIndex = 14;
  widest.PaddingFlag = true;
  const int64_t runBytes = 2 * int64_t{FrameByteLength(widest)} + 4;
  // A run in the middle, and the last frames (in the part of the tail block read already). At a
  // constant bit rate three frame lengths hold a frame and its successor; where they do not,
  // the frames are longer, and the run is read as far as the widest frame needs.
  FrameRun middle, last;
  const int64_t middlePosition = audioStart + (audioEnd - audioStart) / 2;
  if (!runAt(middlePosition, 3 * length + 4, middle)) return false;
  if (middle.frames == 0 && !runAt(middlePosition, runBytes, middle)) return false;
  const int64_t tailStart = std::max(audioStart, int64_t{fileLength} - 128 - scannedTail);
  if (!runAt(tailStart, audioEnd - tailStart, last)) return false;
  const int64_t wideStart = std::max(audioStart, audioEnd - runBytes);
  if (last.frames == 0 && wideStart < tailStart && !runAt(wideStart, audioEnd - wideStart, last))
    return false;
  if (!middle.otherRate && !last.otherRate) return true; // constant: the figures stand

  // Frames per byte from runs at offsets spread over the stream. A run starts at the first
  // frame after its offset, so large frames are not favoured, as they would be by taking the
  // frame that holds each offset; it stands for the place of its middle. Where neighbouring
  // runs differ much, the widest such stretch is halved again and again, so that a change of
  // bit rate is placed closely; between runs the density is taken as changing evenly.
  const int64_t span = audioEnd - audioStart;
  constexpr int kRuns = 24;
  constexpr int kExtraRuns = 16;
  struct Sample {
    double at;     // file position the run stands for
    double fpb;    // frames per byte
    double frames; // of the run
    double bytes;
  };
  std::vector<Sample> samples;
  auto sample = [&](int64_t position) {
    FrameRun run;
    position = std::clamp(position, audioStart, std::max(audioStart, audioEnd - runBytes));
    if (!runAt(position, runBytes, run)) return false;
    if (run.frames > 0) {
      const auto frames = static_cast<double>(run.frames), bytes = static_cast<double>(run.bytes);
      const Sample s{static_cast<double>(position + run.start) + bytes / 2, frames / bytes, frames,
                     bytes};
      samples.insert(std::upper_bound(samples.begin(), samples.end(), s,
                                      [](const Sample &a, const Sample &b) { return a.at < b.at; }),
                     s);
    }
    return true;
  };
  // Runs at both ends too, which lie in what was read already.
  if (!sample(audioStart) || !sample(audioEnd - runBytes)) return false;
  for (int k = 0; k < kRuns; ++k)
    if (!sample(audioStart + span * (2 * k + 1) / (2 * kRuns))) return false;
  for (int extra = 0; extra < kExtraRuns && samples.size() >= 2; ++extra) {
    std::size_t split = 0;
    double widestGap = 0;
    for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
      const double fa = samples[i].fpb, fb = samples[i + 1].fpb;
      const double gap = samples[i + 1].at - samples[i].at;
      if (std::fabs(fa - fb) > 0.2 * std::max(fa, fb) &&
          gap > 2.0 * static_cast<double>(runBytes) && std::fabs(fa - fb) * gap > widestGap) {
        split = i;
        widestGap = std::fabs(fa - fb) * gap;
      }
    }
    if (widestGap == 0) break;
    const double middle = (samples[split].at + samples[split + 1].at) / 2;
    if (!sample(static_cast<int64_t>(middle) - runBytes / 2)) return false;
  }
  if (samples.empty()) return true;
  const auto start = static_cast<double>(audioStart), end = static_cast<double>(audioEnd);
  double frames = (std::max(samples.front().at, start) - start) * samples.front().fpb +
                  (end - std::min(samples.back().at, end)) * samples.back().fpb;
  // Between two runs, their frames over their bytes: a ratio over more frames strays less
  // (the mean of ratios of a few frames each comes out high).
  for (std::size_t i = 0; i + 1 < samples.size(); ++i)
    frames += (samples[i + 1].at - samples[i].at) * (samples[i].frames + samples[i + 1].frames) /
              (samples[i].bytes + samples[i + 1].bytes);
  estimatedFrames = frames;
  estimatedBytes = span;
  return true;
}

std::string TMPEGaudio::Version() const {
  return std::string(MPEG_VERSION[firstFrame.VersionIndex & 3]);
}

std::string TMPEGaudio::Layer() const {
  return std::string(MPEG_LAYER[firstFrame.LayerIndex & 3]);
}

uint16_t TMPEGaudio::BitRate() const {
  if (estimatedFrames > 0) {
    // The mean over the audio data, from the first frame to the end or the ID3v1 tag.
    return static_cast<uint16_t>(static_cast<int64_t>(
        roundHalfEven(static_cast<double>(estimatedBytes) * 8.0 / Duration() / 1000.0)));
  }
  if (vbrHeader.Present && vbrHeader.FrameCount > 0) {
    // The average over the stream.
    double rate = (static_cast<double>(vbrHeader.ByteCount) / vbrHeader.FrameCount -
                   PaddingLength(firstFrame)) *
                  TableSampleRate(firstFrame) / LengthFactor(firstFrame) / 1000.0;
    return static_cast<uint16_t>(static_cast<int64_t>(roundHalfEven(rate)));
  }
  return TableBitRate(firstFrame);
}

uint16_t TMPEGaudio::SampleRate() const {
  return TableSampleRate(firstFrame);
}

std::string TMPEGaudio::ChannelMode() const {
  return std::string(MPEG_CM_MODE[std::min<uint8_t>(firstFrame.ModeIndex, 4)]);
}

std::string TMPEGaudio::Emphasis() const {
  return std::string(MPEG_EMPHASIS[firstFrame.EmphasisIndex & 3]);
}

int32_t TMPEGaudio::Frames() const {
  if (vbrHeader.Present) return vbrHeader.FrameCount;
  if (estimatedFrames > 0) return static_cast<int32_t>(std::llround(estimatedFrames));
  if (firstFrame.ByteLength == 0) return 0; // no frame accepted
  return static_cast<int32_t>((int64_t{fileLength} - id3v2Reader.Size() - firstFrame.Offset) /
                              firstFrame.ByteLength);
}

double TMPEGaudio::Duration() const {
  if (!firstFrame.Located) return 0;
  if (vbrHeader.Present && vbrHeader.FrameCount > 0)
    return static_cast<double>(LengthFactor(firstFrame)) * vbrHeader.FrameCount * 8.0 /
           TableSampleRate(firstFrame);
  if (estimatedFrames > 0)
    return static_cast<double>(LengthFactor(firstFrame)) * estimatedFrames * 8.0 /
           TableSampleRate(firstFrame);
  // A constant bit rate: the audio bytes from the first frame on, an ID3v1 tag included.
  return static_cast<double>(int64_t{fileLength} - id3v2Reader.Size() - firstFrame.Offset) * 8.0 /
         TableBitRate(firstFrame) / 1000.0;
}

uint8_t TMPEGaudio::FGetVBREncoderID() const {
  const std::string_view text = vbrHeader.EncoderText;
  const std::string_view first4 = text.substr(0, 4);
  uint8_t id = 0;
  if (first4 == "LAME") id = 3;
  if (first4 == "GOGO") id = 5;
  if (first4 == "MPGE") id = 5;
  if (vbrHeader.Tag == "Xing" && first4 != "LAME" && first4 != "GOGO" && first4 != "MPGE") id = 1;
  if (vbrHeader.Tag == "VBRI") id = 2;
  return id;
}

uint8_t TMPEGaudio::FGetCBREncoderID() const {
  const FrameData &f = firstFrame;
  uint8_t id = f.OriginalFlag && f.CrcPresent ? 3 : 2;
  if (TableBitRate(f) <= 160 && f.ModeIndex == 0) id = 4;
  if (f.CopyrightFlag && f.OriginalFlag && !f.CrcPresent) id = 1;
  if (f.ZeroRun && f.OriginalFlag) id = 1;
  if (f.ModeIndex == 2 && f.CrcPresent) id = 6;
  if (startsWith(tailTag, "LAME")) id = 3;
  if (startsWith(tailTag, "GOGO")) id = 5;
  return id;
}

uint8_t TMPEGaudio::EncoderID() const {
  if (!firstFrame.Located) return 0;
  return vbrHeader.Present ? FGetVBREncoderID() : FGetCBREncoderID();
}

std::string TMPEGaudio::Encoder() const {
  const uint8_t id = EncoderID();
  std::string name(MPEG_ENCODER[id]);
  std::string_view s;
  if (!vbrHeader.EncoderText.empty()) s = vbrHeader.EncoderText;
  if (!tailTag.empty()) s = tailTag;
  // LAME's tag carries its version as digit, point, two digits ("LAME3.99").
  if (id == 3 && s.size() >= 8 && isDigit(s[4]) && s[5] == '.' && isDigit(s[6]) && isDigit(s[7])) {
    name += ' ';
    name.append(s.substr(4, 4));
  }
  return name;
}

bool TMPEGaudio::Valid() const {
  if (!firstFrame.Located) return false;
  const uint16_t rate = BitRate();
  return rate >= 8 && rate <= 448 && Duration() >= 0.1;
}
