/*
 * Turns the results of player commands and drops into the Japanese text the window shows.
 * FailureReport() builds the box from the parts: RefusalNeedsBox() helps decide whether there is
 * one, ReasonText() words each problem and RefusalText() words the refusal. LeftOutText() serves
 * drops on its own. The functions keep no state between calls.
 */
#include "OutcomeText.h"

#include <QStringList>

#include <cstring>
#include <utility>

#include "platform/Cp932.h"

using namespace storage;

namespace {

// A file as the user knows it: a source path (UTF-8, any bytes shown safely) or a track name
// from the player (CP932).
QString fileText(const std::string &file) {
  // Text that sanitizing leaves unchanged is taken as UTF-8; if it had to alter any byte, the
  // original bytes are decoded as CP932 instead.
  const std::string utf8 = platform::sanitizeUtf8(file);
  return QString::fromStdString(utf8 == file ? utf8 : platform::cp932ToUtf8(file));
}

} // namespace

QString ReasonText(const std::string &reason) {
  // The core's words, English, put into the window's; the system's own text after them stays.
  static const std::pair<const char *, const char *> kWords[] = {
      {"its record cannot be written", "情報ファイルを書き込めません"},
      {"its record cannot be named ", "情報ファイルの名前を付けられません "},
      {"its record cannot be deleted", "情報ファイルを削除できません"},
      {"taken off again: the playlist cannot be written",
       "取り消しました: プレイリストを書き込めません"},
      {"cannot name the tracks kept again", "残す曲の名前を付け直せません"},
      {"cannot be created", "作れません"},
      {"cannot be written", "書き込めません"},
      {"cannot be deleted", "削除できません"},
      {"cannot be flushed", "ディスクに書き出せません"},
      {"cannot be named ", "名前を付けられません "},
      {"cannot be read", "読めません"},
      {"cannot open the source", "元のファイルを開けません"},
      {"cannot read the source", "元のファイルを読めません"},
      {"not a plain file", "普通のファイルではありません"},
      {"not audio", "音声ファイルではありません"},
      {"does not fit", "容量が足りません"},
      {"is no track name of the player", "プレイヤーの曲の名前ではありません"},
  };
  // Only the start of the reason is compared, and the rest is kept: "cannot be written: X" matches
  // 17 characters and keeps ": X". The first match wins, so an entry that begins another entry
  // must stand after it. A reason shorter than the entry simply does not match.
  for (const auto &[english, japanese] : kWords) {
    const std::size_t n = std::strlen(english);
    if (reason.compare(0, n, english) == 0)
      return QString::fromUtf8(japanese) + QString::fromStdString(reason.substr(n));
  }
  // A reason the table does not know is shown as it came, so nothing is lost.
  return QString::fromStdString(reason);
}

QString RefusalText(const storage::Outcome &outcome) {
  using storage::Refusal;
  // Built once, with its leading space and brackets, so an empty detail adds nothing. Only the
  // NoPlayer, PlaylistUnreadable and CannotWrite texts append it.
  const QString detail =
      outcome.detail.empty() ? QString() : QStringLiteral(" (%1)").arg(outcome.detail.c_str());
  switch (outcome.refusal) {
  case Refusal::None:
    return {};
  case Refusal::NoPlayer:
    return QString::fromUtf8("プレイヤーが見つかりません") + detail;
  case Refusal::PlayerGone:
    return QString::fromUtf8("プレイヤーが取り外されました");
  case Refusal::Busy:
    return QString::fromUtf8("プレイヤーは他のプログラムが使用中です");
  case Refusal::PlaylistUnreadable:
    return QString::fromUtf8("R2.OR が読めません") + detail;
  case Refusal::PlaylistTooLong:
    return QString::fromUtf8("R2.OR が長すぎるので書き換えません");
  case Refusal::Stale:
    return QString::fromUtf8("プレイヤーの内容が変わっていました。もう一度 Write を押してください");
  case Refusal::NoPlaylist:
    return QString::fromUtf8("R2.OR がありません。メニューの「%1」で作れます")
        .arg(QString::fromUtf8(kTextNewPlayer));
  case Refusal::CannotWrite:
    return QString::fromUtf8("プレイヤーに書き込めません") + detail;
  }
  return {};
}

bool RefusalNeedsBox(storage::Refusal refusal) {
  using storage::Refusal;
  return refusal != Refusal::None && refusal != Refusal::Stale && refusal != Refusal::NoPlaylist;
}

QString FailureReport(const QString &headline, const storage::Outcome &outcome) {
  // Problems open the box whatever the refusal is. With one problem and a Stale refusal, the box
  // still ends with the Stale text, although Stale alone would give an empty report.
  if (outcome.problems.empty() && !RefusalNeedsBox(outcome.refusal)) return {};
  QStringList lines{headline, QString()};
  // Both values go into one arg() call, so a file name that contains %2 is not taken for a
  // placeholder.
  for (const auto &p : outcome.problems)
    lines << QStringLiteral("%1\n    %2").arg(fileText(p.file), ReasonText(p.reason));
  if (outcome.refusal != storage::Refusal::None) lines << RefusalText(outcome);
  return lines.join(QLatin1Char('\n'));
}

QString LeftOutText(const std::vector<LeftOut> &leftOut) {
  // The line is short: the first few files, then how many more.
  constexpr std::size_t kShown = 3;
  QStringList parts;
  for (std::size_t i = 0; i < leftOut.size() && i < kShown; ++i) {
    // Keeps what follows the last slash: "/music/a.txt" gives "a.txt", and a path without a slash
    // is kept whole.
    const std::string name = platform::sanitizeUtf8(leftOut[i].path.substr(
        leftOut[i].path.rfind('/') == std::string::npos ? 0 : leftOut[i].path.rfind('/') + 1));
    const QString why = leftOut[i].reason == kNotAudio
                            ? QString::fromUtf8("音声ファイルではありません")
                            : QString::fromStdString(leftOut[i].reason);
    parts << QStringLiteral("%1 (%2)").arg(QString::fromStdString(name), why);
  }
  QString text = QString::fromUtf8("追加できなかったファイル: ") + parts.join(QStringLiteral(", "));
  // The test also keeps the unsigned subtraction from wrapping; five files show three names and a
  // remainder of 2.
  if (leftOut.size() > kShown)
    text += QString::fromUtf8(" ほか %1 個").arg(leftOut.size() - kShown);
  return text;
}
