// r2or-cli info FILE...: for each file, one JSON object on one line with the twelve track
// attributes, the analyser's figures and the analyser's two tag readers.

#include "analysis/Mpegaudio.h"
#include "analysis/TrackAttributes.h"
#include "cli/Commands.h"
#include "platform/File.h"
#include "cli/Json.h"
#include "platform/Cp932.h"
#include "platform/Folder.h"
#include "platform/SameFile.h"
#include "platform/WorkerPool.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include <unistd.h>

namespace cli {
namespace {

const char *boolText(bool b) {
  return b ? "true" : "false";
}

// The shortest text that reads back as the same double.
void appendDouble(std::string &out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

template <typename... Parts> void append(std::string &out, const Parts &...parts) {
  ((out += parts), ...);
}

// Why nothing was read from `path`: the system's reason, or what stands there instead of a
// file; empty when the file is readable and simply holds nothing the analysis knows.
std::string unreadableReason(const std::string &path) {
  if (!platform::lookupEntry(path)) return platform::errorText(ENOENT);
  if (!platform::fileExists(path)) return "not a plain file";
  return platform::checkReadable(path).text();
}

// One file's line, made in `out`; returns why the file could not be read (empty when it could).
std::string infoLine(const std::string &path, std::string &out) {
  TrackAttributes attributes;
  TMPEGaudio audio; // left with what the analysis found
  const unsigned result = ReadTrackAttributes(attributes, path, &audio);

  std::string problem;
  if (result == 0) problem = unreadableReason(path);
  out.clear();
  out += '{';
  appendNameAndHex(out, "path", path);
  append(out, ", \"result\": ", std::to_string(result), ", ");
  appendAttributes(out, attributes);
  out += ", \"mpeg\": {\"valid\": ";
  out += boolText(audio.Valid());
  out += ", \"version\": ";
  appendJsonString(out, audio.Version());
  out += ", \"layer\": ";
  appendJsonString(out, audio.Layer());
  append(out, ", \"bit_rate\": ", std::to_string(audio.BitRate()),
         ", \"sample_rate\": ", std::to_string(audio.SampleRate()), ", \"channel_mode\": ");
  appendJsonString(out, audio.ChannelMode());
  out += ", \"emphasis\": ";
  appendJsonString(out, audio.Emphasis());
  out += ", \"frames\": ";
  out += audio.FirstFrame().Located ? std::to_string(audio.Frames()) : "null";
  out += ", \"duration\": ";
  appendDouble(out, audio.Duration());
  append(out, ", \"encoder_id\": ", std::to_string(audio.EncoderID()), ", \"encoder\": ");
  appendJsonString(out, audio.Encoder());
  append(out, ", \"file_length\": ", std::to_string(audio.FileLength()), "}");

  const TID3v1 &v1 = audio.Id3v1Reader();
  const TID3v2 &v2 = audio.Id3v2Reader();
  append(out, ", \"id3v1\": {\"exists\": ", boolText(v1.Exists()),
         ", \"version_id\": ", std::to_string(v1.VersionID()), "}");
  append(out, ", \"id3v2\": {\"exists\": ", boolText(v2.Exists()),
         ", \"version_id\": ", std::to_string(v2.VersionID()),
         ", \"size\": ", std::to_string(v2.Size()), "}}\n");
  return problem;
}

} // namespace

int runInfo(const Arguments &arguments) {
  Arguments files;
  const int code = parseSimple({"info",
                                "Prints, for each FILE in order, one JSON object on one line: the "
                                "twelve track attributes and what the stream analysis found.",
                                "FILE", "Audio files to analyse.", true},
                               arguments, files);
  if (code >= 0) return code;
  // The files are analysed on worker threads; the lines come out in the order of the files.
  // A file that is missing or cannot be read still gets its line (every attribute empty), its
  // reason on standard error, and the exit code says so.
  std::size_t missing = 0;
  // Lines for a program (a pipe, a file) go out in large writes; a terminal still sees each
  // line as it is made.
  static char buffer[1 << 16];
  if (!::isatty(STDOUT_FILENO)) std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  platform::OrderedRunOptions options;
  options.jobsPerThread = 8;
  options.privateDescriptors = true;
  // Lines waiting for their turn: a bounded memory, however many files. Line i is made in slot
  // i % kAhead, which the line kAhead before it has left by then; a slot keeps its memory for
  // the next line, so that no line's memory is freed on this thread, away from the worker's
  // that took it (each such free waits on that worker's allocator lock).
  constexpr std::size_t kAhead = 512;
  options.maxAhead = kAhead;
  // Left to the end of the process, which takes it back at once.
  auto &slots = *new std::vector<std::string>(std::min(files.size(), kAhead));
  platform::RunInOrder<std::string>(
      files.size(), [&](std::size_t i) { return infoLine(files[i], slots[i % kAhead]); },
      [&](std::size_t i, std::string &&problem) {
        const std::string &line = slots[i % kAhead];
        std::fwrite(line.data(), 1, line.size(), stdout);
        if (!problem.empty()) {
          std::fprintf(stderr, "r2or-cli info: %s: %s\n", platform::sanitizeUtf8(files[i]).c_str(),
                       problem.c_str());
          ++missing;
        }
        return true;
      },
      options);
  std::fflush(stdout);
  if (missing == 0) return kDone;
  return missing == files.size() ? kFailed : kPartial;
}

} // namespace cli
