// The questions the window asks before it loses work or deletes files.
#include "Unit1.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/Cp932.h"
#include "storage/Playlist.h"
#include "Form1Parts.h"

using namespace storage;

using namespace form1;

namespace form1 {

// Asks before work is lost or files are deleted, and words those questions from the track list.
// ConfirmDiscard and ConfirmKill return true to go ahead, also when there is nothing to ask about.
// Both message boxes count every result but Yes as a refusal.
bool askInMessageBox(QWidget *parent, const QString &question, bool &stopAsking) {
  QMessageBox box(QMessageBox::Question, QString::fromUtf8("Kill"), question,
                  QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::No);
  auto *stop = new QCheckBox(QString::fromUtf8("今後は確認しない"), &box);
  box.setCheckBox(stop);
  const bool yes = box.exec() == QMessageBox::Yes;
  // The tick counts only together with Yes; after a No the question will come again.
  stopAsking = yes && stop->isChecked();
  return yes;
}

bool askInQuestionBox(QWidget *parent, const QString &question) {
  QMessageBox box(QMessageBox::Question, QApplication::applicationDisplayName(), question,
                  QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

} // namespace form1

bool TForm1::ConfirmDiscard(const QString &consequence) {
  const UnwrittenWork work = FindUnwrittenWork(Tracks);
  if (!work.any()) return true;
  QString what;
  // The last branch relies on any() meaning a changed order when no entry is pending.
  if (work.pending > 0 && work.orderChanged)
    what = QString::fromUtf8("未転送の %1 曲と曲順の変更").arg(work.pending);
  else if (work.pending > 0)
    what = QString::fromUtf8("未転送の %1 曲").arg(work.pending);
  else
    what = QString::fromUtf8("曲順の変更");
  return confirm(what + QString::fromUtf8("はまだプレイヤーに書き込まれていません。\n") +
                 consequence);
}

QString TForm1::killQuestion() const {
  constexpr std::size_t kTitlesShown = 5;
  QStringList titles;
  std::size_t count = 0;
  for (std::size_t i = 0; i < Tracks.count(); ++i) {
    const TrackEntry &entry = Tracks.at(i);
    if (!entry.selected || entry.isPending()) continue;
    // Counting goes on past the fifth title, so the total stays right: 7 entries give 5 titles and
    // a last line for the other 2.
    if (++count > kTitlesShown) continue;
    const std::string &title = entry.attributes[Attribute::Title];
    titles << (title.empty() ? TrackListModel::displayText(entry, 0) : fromCp932(title));
  }
  if (count == 0) return {};
  // The number is filled in before the titles are appended, so a "%1" inside a title stays as it
  // is.
  QString text = QString::fromUtf8("%1 曲をプレイヤーから削除しますか?\n").arg(count);
  for (const QString &title : titles)
    text += QStringLiteral("\n") + title;
  if (count > kTitlesShown) text += QString::fromUtf8("\nほか %1 曲").arg(count - kTitlesShown);
  return text;
}

bool TForm1::ConfirmKill() {
  if (writing_ || !confirmKill_) return true;
  const QString question = killQuestion();
  if (question.isEmpty()) return true; // only Pending entries, or nothing, selected
  bool stopAsking = false;
  const bool yes = askKill_(this, question, stopAsking);
  if (stopAsking) {
    // Set before settingChanged, which starts the timer for a save that reads this flag.
    confirmKill_ = false;
    settingChanged();
  }
  return yes;
}
