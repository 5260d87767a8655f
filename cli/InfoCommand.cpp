// r2or-cli info FILE...: for each file, one JSON object on one line with the twelve track
// attributes, the analyser's figures and the analyser's two tag readers.

#include "analysis/Mpegaudio.h"
#include "analysis/TrackAttributes.h"
#include "cli/Commands.h"
#include "platform/File.h"
#include "cli/Json.h"
#include "platform/Cp932.h"
#include "platform/WorkerPool.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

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

std::string infoLine(const std::string &path) {
  TrackAttributes attributes;
  TMPEGaudio audio; // left with what the analysis found
  const unsigned result = ReadTrackAttributes(attributes, path, &audio);

  std::string out;
  out.reserve(1024);
  out += "{\"path\": ";
  appendJsonString(out, platform::sanitizeUtf8(path));
  append(out, ", \"result\": ", std::to_string(result), ", \"attributes\": ");
  appendAttributes(out, attributes);
  out += ", \"mpeg\": {\"Valid\": ";
  out += boolText(audio.Valid());
  out += ", \"Version\": ";
  appendJsonString(out, audio.Version());
  out += ", \"Layer\": ";
  appendJsonString(out, audio.Layer());
  append(out, ", \"BitRate\": ", std::to_string(audio.BitRate()),
         ", \"SampleRate\": ", std::to_string(audio.SampleRate()), ", \"ChannelMode\": ");
  appendJsonString(out, audio.ChannelMode());
  out += ", \"Emphasis\": ";
  appendJsonString(out, audio.Emphasis());
  out += ", \"Frames\": ";
  out += audio.FirstFrame().Located ? std::to_string(audio.Frames()) : "null";
  out += ", \"Duration\": ";
  appendDouble(out, audio.Duration());
  append(out, ", \"EncoderID\": ", std::to_string(audio.EncoderID()), ", \"Encoder\": ");
  appendJsonString(out, audio.Encoder());
  append(out, ", \"FileLength\": ", std::to_string(audio.FileLength()), "}");

  const TID3v1 &v1 = audio.Id3v1Reader();
  const TID3v2 &v2 = audio.Id3v2Reader();
  append(out, ", \"id3v1\": {\"Exists\": ", boolText(v1.Exists()),
         ", \"VersionID\": ", std::to_string(v1.VersionID()), "}");
  append(out, ", \"id3v2\": {\"Exists\": ", boolText(v2.Exists()),
         ", \"VersionID\": ", std::to_string(v2.VersionID()),
         ", \"Size\": ", std::to_string(v2.Size()), "}}\n");
  return out;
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
  // A missing file still gets its line (every attribute empty), and the exit code says so.
  std::size_t missing = 0;
  platform::OrderedRunOptions options;
  options.jobsPerThread = 8;
  platform::RunInOrder<std::string>(
      files.size(), [&](std::size_t i) { return infoLine(files[i]); },
      [&](std::size_t i, std::string &&line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        if (!platform::fileExists(files[i])) {
          std::fprintf(stderr, "r2or-cli info: not a file: %s\n",
                       platform::sanitizeUtf8(files[i]).c_str());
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
