// Runs the built r2or-cli against files and reads its output as a script would.

#include "support/Mp3Frames.h"
#include "support/TempDir.h"
#include "RunCli.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <sys/wait.h>

using namespace fixture;

namespace {

// Parameter rows print as their names (in test listings and CTest's test names).
template <typename Row>
auto operator<<(std::ostream &os, const Row &row) -> decltype(row.name, os) {
  // The trailing return type names row.name, so this template drops out of overload resolution for
  // types without such a member and leaves their printing alone.
  return os << row.name;
}

// Splits at each newline, which ends a line rather than separating two: "a\nb\n" gives a and b,
// with no empty third entry. A last piece without a newline still counts, and empty lines in
// between are kept, so the size of the result is the number of lines printed.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

// The whole line must be one JSON document. A line that does not parse marks the test as failed
// but does not stop it; the caller then goes on with an empty object.
QJsonObject parse(const std::string &line) {
  QJsonParseError error{};
  QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
  return doc.object();
}

const std::string kDataDir = R2OR_TEST_DATA;

// Compares raw text before parsing, so the order of the keys, the spacing and the number format
// are pinned as well as the values. Scripts that match on the text depend on these.
TEST(InfoCommand, PrintsTheFiguresOfATenFrameCbrStream) {
  TempDir dir;
  std::string path = dir.write("cbr.mp3", cbrStream(Hdr{}, 10)); // 4170 bytes
  CliRun run = cli({"info", path});
  ASSERT_EQ(run.exitCode, 0);
  auto out = lines(run.out);
  ASSERT_EQ(out.size(), 1u);
  const std::string &line = out[0];
  // The duration comes from size and bit rate: 4170 * 8 / 128000 = 0.260625 s. Counting ten frames
  // of 1152 samples at 44100 Hz would give 0.261224 instead.
  EXPECT_NE(
      line.find(", \"mpeg\": {\"valid\": true, \"version\": \"MPEG 1\", \"layer\": \"Layer III\", "
                "\"bit_rate\": 128, \"sample_rate\": 44100, \"channel_mode\": \"Joint Stereo\", "
                "\"emphasis\": \"None\", \"frames\": 10, \"duration\": 0.260625, "
                "\"encoder_id\": 2, \"encoder\": \"FhG\", \"file_length\": 4170}, "
                "\"id3v1\": {\"exists\": false, \"version_id\": 1}, "
                "\"id3v2\": {\"exists\": false, \"version_id\": 0, \"size\": 0}}"),
      std::string::npos)
      << line;
  // A search backwards from position 0 can match only at the very start, so this is a prefix test.
  // The stream has no tag, and the title is the file name without its extension: cbr, in hex
  // 636272.
  EXPECT_EQ(
      line.rfind(
          "{\"path\": " + std::string("\"") + path +
              "\", \"result\": 1, \"attributes\": [{\"text\": \"cbr\", \"hex\": \"636272\"}, ",
          0),
      0u)
      << line;
  QJsonObject o = parse(line);
  // The seven are path, result, attributes, attributes_by_name, mpeg, id3v1 and id3v2; path_hex is
  // not there for a path that is valid UTF-8.
  EXPECT_EQ(o.keys().size(), 7);
  QJsonArray attributes = o["attributes"].toArray();
  ASSERT_EQ(attributes.size(), 12);
  // Positions follow the names listed below: 3 is file_size and 8 is duration, where 0.260625 s
  // reads as 0.
  EXPECT_EQ(attributes[3].toObject()["text"].toString(), "4170");
  EXPECT_EQ(attributes[8].toObject()["text"].toString(), "0");
  // The same attributes by name, in the array's order.
  QJsonObject named = o["attributes_by_name"].toObject();
  const char *names[] = {"title", "artist", "album",    "file_size", "track_number", "year",
                         "genre", "status", "duration", "bit_rate",  "comment",      "sample_rate"};
  ASSERT_EQ(named.size(), 12);
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(named[names[i]].toObject(), attributes[i].toObject()) << names[i];
}

TEST(InfoCommand, OneLinePerFileInOrderAndMissingFilesStillGetTheirLine) {
  // The missing file stands between two good ones, so a skipped or late line would shift the third
  // result.
  CliRun run = cli(
      {"info", kDataDir + "/lame-vbr.mp3", "/no/such/file.mp3", kDataDir + "/ffmpeg-vbr-v24.mp3"});
  ASSERT_EQ(run.exitCode, 3); // some files were left out
  EXPECT_EQ(run.err, "r2or-cli info: /no/such/file.mp3: No such file or directory\n");
  auto out = lines(run.out);
  ASSERT_EQ(out.size(), 3u);
  QJsonObject vbr = parse(out[0]);
  EXPECT_EQ(vbr["path"].toString().toStdString(), kDataDir + "/lame-vbr.mp3");
  EXPECT_EQ(vbr["result"].toInt(), 1);
  QJsonObject mpeg = vbr["mpeg"].toObject();
  EXPECT_EQ(mpeg["frames"].toInt(), 97);
  EXPECT_NEAR(mpeg["duration"].toDouble(), 2.533878, 0.05);
  EXPECT_EQ(mpeg["encoder"].toString(), "LAME 3.10");

  // A missing file keeps the full shape of a line: the frame count is null rather than 0, and the
  // names fall back to their unknown forms.
  QJsonObject missing = parse(out[1]);
  EXPECT_EQ(missing["result"].toInt(), 0);
  EXPECT_TRUE(missing["mpeg"].toObject()["frames"].isNull());
  EXPECT_EQ(missing["mpeg"].toObject()["version"].toString(), "MPEG ?");
  EXPECT_EQ(missing["mpeg"].toObject()["encoder"].toString(), "Unknown");
  EXPECT_EQ(missing["id3v1"].toObject()["version_id"].toInt(), 1);
  for (const auto &a : missing["attributes"].toArray())
    EXPECT_EQ(a.toObject()["hex"].toString(), "");

  QJsonObject v24 = parse(out[2]);
  QJsonArray attributes = v24["attributes"].toArray();
  EXPECT_EQ(attributes[0].toObject()["text"].toString(), QString::fromUtf8("日本の歌"));
  // The text is Unicode but the hex holds the Shift-JIS bytes, two for each of the four
  // characters: 93fa, 967b, 82cc, 89cc.
  EXPECT_EQ(attributes[0].toObject()["hex"].toString(), "93fa967b82cc89cc");
  EXPECT_EQ(v24["id3v2"].toObject()["version_id"].toInt(), 4);
  EXPECT_EQ(v24["id3v2"].toObject()["size"].toInt(), 130);
}

// Over more files than lines may wait for their turn, every line is that of its own file and
// in place, as runs of a hundred files, which wait for no line, print them.
TEST(InfoCommand, ManyFilesGiveTheLinesOfShortRuns) {
  TempDir dir;
  std::vector<std::string> files;
  for (int i = 0; i < 1300; ++i) {
    const std::string n = std::to_string(i);
    V1Fields v1;
    v1.title = "t" + n;
    // Five kinds of file take turns, 260 of each, so neighbouring lines differ and a swapped pair
    // would show.
    switch (i % 5) {
    case 0:
      files.push_back(dir.write(n + ".mp3", cbrStream(Hdr{}, 2 + i % 30) + id3v1Tag(v1)));
      break;
    case 1:
      // Within this case i grows by 5, so its parity flips each time: 1 takes the first file, 6
      // the second, 11 the first again.
      files.push_back(kDataDir + (i % 2 ? "/lame-vbr.mp3" : "/ffmpeg-vbr-v24.mp3"));
      break;
    case 2:
      files.push_back(dir / ("missing " + n + ".mp3"));
      break;
    case 3:
      files.push_back(dir.write(n + " noise.mp3", std::string(100 + i, char('a' + i % 26))));
      break;
    default:
      // Here i is at least 4, so some bytes always follow the tag and it is never the last 128
      // bytes of the file, where ID3v1 belongs.
      files.push_back(dir.write(n + " long title.mp3",
                                cbrStream(Hdr{}, 5) + id3v1Tag(v1) + std::string(i, 'x')));
    }
  }
  std::vector<std::string> all{"info"};
  all.insert(all.end(), files.begin(), files.end());
  const CliRun whole = cli(all);
  EXPECT_EQ(whole.exitCode, 3);
  std::string out, err;
  // Thirteen runs of 100 files. Their output and errors are joined in order, so the long run must
  // match in both streams.
  for (std::size_t at = 0; at < files.size(); at += 100) {
    std::vector<std::string> some{"info"};
    some.insert(some.end(), files.begin() + at,
                files.begin() + std::min(files.size(), at + std::size_t{100}));
    const CliRun run = cli(some);
    out += run.out;
    err += run.err;
  }
  EXPECT_EQ(lines(whole.out).size(), files.size());
  // Compared inside EXPECT_TRUE so that a failure does not print both texts of 1300 lines.
  EXPECT_TRUE(whole.out == out);
  EXPECT_TRUE(whole.err == err);
}

// A file that is there but cannot be read is a failure with its reason, as a missing one is.
TEST(InfoCommand, UnreadableFileGivesItsReasonAndFails) {
  if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace is not installed or cannot trace here";
  TempDir dir;
  const std::string locked = dir.write("locked.mp3", cbrStream(Hdr{}, 10));
  const std::string open = dir.write("open.mp3", cbrStream(Hdr{}, 10));
  // With -P only calls on the locked path are traced, so the injected error leaves the program's
  // other opens alone, and -f extends this to its threads and children. Unlike permission bits,
  // the error also holds for root.
  const std::string strace = "strace -f -qq -o /dev/null -P " + shellQuoted(locked) +
                             " -e trace=openat -e inject=openat:error=EACCES";
  CliRun one = cli({"info", locked}, {strace});
  // 1 when no file could be read; the run below, where one of two could, gives 3.
  EXPECT_EQ(one.exitCode, 1);
  EXPECT_EQ(one.err, "r2or-cli info: " + locked + ": Permission denied\n");
  EXPECT_EQ(parse(lines(one.out).at(0))["result"].toInt(), 0);
  CliRun two = cli({"info", open, locked}, {strace});
  EXPECT_EQ(two.exitCode, 3);
  EXPECT_EQ(lines(two.out).size(), 2u);
}

TEST(InfoCommand, NonUtf8PathIsPrintedWithReplacementAndExactHex) {
  TempDir dir;
  // The literal is split because a hex escape takes every hex digit after it, and b is one.
  std::string path = dir.write("a\xFF"
                               "b.mp3",
                               cbrStream(Hdr{}, 10));
  CliRun run = cli({"info", path});
  ASSERT_EQ(run.exitCode, 0);
  QJsonObject o = parse(lines(run.out).at(0));
  // EF BF BD is U+FFFD, the replacement character, in place of the single byte FF. Since that
  // loses the byte, path_hex carries the exact path.
  EXPECT_TRUE(o["path"].toString().endsWith(QString::fromUtf8("a\xEF\xBF\xBD"
                                                              "b.mp3")));
  EXPECT_EQ(o["path_hex"].toString().toStdString(),
            QByteArray::fromStdString(path).toHex().toStdString());
  EXPECT_EQ(o["result"].toInt(), 1);
  QJsonObject title = o["attributes"].toArray()[0].toObject();
  EXPECT_EQ(title["hex"].toString(), "61ff62"); // a name that is no UTF-8 keeps its bytes
}

// A name in Shift-JIS ("曲ソ表" in CP932 bytes, which are no UTF-8) is the title as it stands.
TEST(InfoCommand, ShiftJisFileNameIsTheTitle) {
  TempDir dir;
  // The second byte of both ソ (83 5C) and 表 (95 5C) is the ASCII backslash, so code that handled
  // the name byte by byte could take it for an escape or a separator.
  CliRun run = cli({"info", dir.write("\x8B\xC8\x83\x5C\x95\x5C.mp3", cbrStream(Hdr{}, 10))});
  ASSERT_EQ(run.exitCode, 0);
  QJsonObject title = parse(lines(run.out).at(0))["attributes"].toArray()[0].toObject();
  EXPECT_EQ(title["hex"].toString(), "8bc8835c955c");
  EXPECT_EQ(title["text"].toString(), QString::fromUtf8("曲ソ表"));
}

TEST(InfoCommand, ControlBytesAreEscaped) {
  TempDir dir;
  V1Fields f;
  // The length 5 is given because the zero byte would otherwise end the string after a. The c is
  // added separately, or it would be read as part of the hex escape.
  f.title = std::string("a\0\"b\\", 5) + "\x01";
  f.title += "c";
  std::string path = dir.write("t.mp3", cbrStream(Hdr{}, 10) + id3v1Tag(f));
  CliRun run = cli({"info", path});
  ASSERT_EQ(run.exitCode, 0);
  QJsonObject title = parse(lines(run.out).at(0))["attributes"].toArray()[0].toObject();
  EXPECT_EQ(title["text"].toString(), QString::fromUtf8("a\0\"b\\\x01"
                                                        "c",
                                                        7));
  // All seven bytes survive: the zero byte does not cut the title short.
  EXPECT_EQ(title["hex"].toString(), "610022625c0163");
}

TEST(InfoCommand, DoubleDashEndsOptions) {
  TempDir dir;
  std::string path = dir.write("-dash.mp3", cbrStream(Hdr{}, 10));
  CliRun run = cli({"info", "--", path});
  ASSERT_EQ(run.exitCode, 0);
  // One line means that the double dash was not itself taken for a file.
  EXPECT_EQ(lines(run.out).size(), 1u);
}

// The name also becomes the end of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct UsageCase {
  const char *name;
  std::vector<std::string> arguments;
  int exitCode;
  const char *outputHas; // on standard output
};
class Usage : public ::testing::TestWithParam<UsageCase> {};
TEST_P(Usage, ExitCodes) {
  CliRun run = cli(GetParam().arguments);
  EXPECT_EQ(run.exitCode, GetParam().exitCode);
  // Matches anywhere in standard output; standard error is not looked at here.
  EXPECT_NE(run.out.find(GetParam().outputHas), std::string::npos) << run.out;
}
// Tests get names such as Cases/Usage.ExitCodes/Help, the last part coming from the function at
// the end instead of an index.
INSTANTIATE_TEST_SUITE_P(
    Cases, Usage,
    ::testing::Values(UsageCase{"NoArguments", {}, 2, ""},
                      UsageCase{"Help", {"--help"}, 0, "Usage: r2or-cli [options] COMMAND"},
                      UsageCase{"Version", {"--version"}, 0, "r2or-cli "},
                      UsageCase{"UnknownCommand", {"frobnicate"}, 2, ""},
                      UsageCase{"UnknownOption", {"--bogus"}, 2, ""},
                      UsageCase{"InfoWithoutFiles", {"info"}, 2, ""},
                      UsageCase{"InfoUnknownOption", {"info", "--bogus", "x"}, 2, ""},
                      UsageCase{"InfoHelp", {"info", "--help"}, 0, "Usage: r2or-cli info"}),
    [](const auto &info) { return info.param.name; });

} // namespace
