#include "OutcomeText.h"

#include <QStringList>

#include "platform/Cp932.h"

namespace {

// A file as the user knows it: a source path (UTF-8, any bytes shown safely) or a track name
// from the player (CP932).
QString fileText(const std::string &file) {
  const std::string utf8 = platform::sanitizeUtf8(file);
  return QString::fromStdString(utf8 == file ? utf8 : platform::cp932ToUtf8(file));
}

} // namespace

QString RefusalText(const storage::Outcome &outcome) {
  using storage::Refusal;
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
  if (outcome.problems.empty() && !RefusalNeedsBox(outcome.refusal)) return {};
  QStringList lines{headline, QString()};
  for (const auto &p : outcome.problems)
    lines << QStringLiteral("%1\n    %2").arg(fileText(p.file), QString::fromStdString(p.reason));
  if (outcome.refusal != storage::Refusal::None) lines << RefusalText(outcome);
  return lines.join(QLatin1Char('\n'));
}

QString LeftOutText(const std::vector<LeftOut> &leftOut) {
  // The line is short: the first few files, then how many more.
  constexpr std::size_t kShown = 3;
  QStringList parts;
  for (std::size_t i = 0; i < leftOut.size() && i < kShown; ++i) {
    const std::string name = platform::sanitizeUtf8(leftOut[i].path.substr(
        leftOut[i].path.rfind('/') == std::string::npos ? 0 : leftOut[i].path.rfind('/') + 1));
    const QString why = leftOut[i].reason == kNotAudio
                            ? QString::fromUtf8("音声ファイルではありません")
                            : QString::fromStdString(leftOut[i].reason);
    parts << QStringLiteral("%1 (%2)").arg(QString::fromStdString(name), why);
  }
  QString text = QString::fromUtf8("追加できなかったファイル: ") + parts.join(QStringLiteral(", "));
  if (leftOut.size() > kShown)
    text += QString::fromUtf8(" ほか %1 個").arg(leftOut.size() - kShown);
  return text;
}
