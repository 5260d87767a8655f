// Files dropped on the window, or given to it: expanded, analysed and added to the list.
#include "Unit1.h"

#include <memory>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QTimer>

#include "components/ExceptionDisplay.h"
#include "platform/Cp932.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/ProfileFile.h"
#include "storage/AddFiles.h"
#include "storage/Player.h"
#include "storage/Settings.h"
#include "OutcomeText.h"
#include "components/DropDst.h"
#include "Form1Parts.h"

using namespace storage;

using namespace form1;

void TForm1::DropDst1FileDrop(QObject *, const QStringList &files, int, int) {
  std::vector<std::string> names;
  for (const QString &f : files)
    names.push_back(NativeFileName(f));
  if (writing_) {
    // Files dropped during a Write or another drop are added once it has ended.
    OpenFiles(names);
    return;
  }
  writtenInDrop_ = 0;
  inDrop_ = true;
  const auto dropEnds = qScopeGuard([this] { inDrop_ = false; });
  const std::size_t rowsBefore = Tracks.count();
  const storage::AddReport report = addFiles(names, true);
  const CapacityReport capacity = ::UpdateCapacity(Tracks, PlayerRoot());
  applyCapacity(capacity);
  if (auto text = CapacityMessage(CapacityCaller::Drop, capacity)) setMessage(*text);
  if (const QStringList notes = dropNotes(report); !notes.isEmpty()) {
    const QString text = notes.join(QStringLiteral("  "));
    const bool over = capacity.pendingTotal > capacity.freeBytes;
    setMessageText(over ? Label2->text() + QStringLiteral("  ") + text : text);
  }
  if (report.stopped)
    setMessageText(QString::fromUtf8("中止しました。%1 個のうち %2 個を読み込みました")
                       .arg(report.files)
                       .arg(report.read));
  // The new rows are shown, at the end of the list.
  if (Tracks.count() > rowsBefore) {
    ListView1->scrollTo(ListModel->index(int(Tracks.count()) - 1, 0));
    ListView1->scrollTo(ListModel->index(int(rowsBefore), 0));
  }
  // One summary for the whole drop, however many Writes DirectWriteMode ran.
  if (writtenInDrop_ > 0) showSummary(QString::fromUtf8(kTextWritten).arg(writtenInDrop_));
  if (!report.notFitting.empty()) {
    QStringList lines{QString::fromUtf8("容量が足りないため書き込めなかったファイル:"), {}};
    for (const std::string &f : report.notFitting)
      lines << QString::fromStdString(platform::sanitizeUtf8(f));
    ShowFailure(this, lines.join(QLatin1Char('\n')));
  }
}

QStringList TForm1::dropNotes(const storage::AddReport &report) {
  auto name = [](const std::string &path) {
    return QString::fromStdString(platform::sanitizeUtf8(platform::native::fileName(path)));
  };
  QStringList notes;
  std::vector<LeftOut> leftOut = report.leftOut;
  for (const auto &u : report.expansion.unreadable)
    leftOut.push_back({u.playlist, u.reason});
  for (const auto &empty : report.expansion.noAudio)
    leftOut.push_back({empty.playlist, "音声ファイルのないフォルダです"});
  if (!leftOut.empty()) notes << LeftOutText(leftOut);
  if (!report.duplicates.empty())
    notes << QString::fromUtf8(kTextDuplicates)
                 .arg(report.duplicates.size())
                 .arg(name(report.duplicates.front().source));
  if (!report.expansion.notAudio.empty())
    notes << QString::fromUtf8("フォルダ内の音声でないファイル %1 個は追加しませんでした")
                 .arg(report.expansion.notAudio.size());
  if (!report.notFitting.empty()) {
    QString text = QString::fromUtf8("容量が足りないため書き込めなかったファイル: ") +
                   name(report.notFitting.front());
    if (report.notFitting.size() > 1)
      text += QString::fromUtf8(" ほか %1 個").arg(report.notFitting.size() - 1);
    notes.prepend(text);
  }
  return notes;
}

void TForm1::OpenFiles(const std::vector<std::string> &paths) {
  if (paths.empty()) return;
  if (writing_) {
    QTimer::singleShot(200, this, [this, paths] { OpenFiles(paths); });
    return;
  }
  QStringList files;
  for (const std::string &path : paths)
    files << DropFileName(path);
  DropDst1FileDrop(DropDst1, files, 0, 0);
}

AnalysisProgress TForm1::readingProgress(std::shared_ptr<ReadingShown> shown) {
  // The files are read on worker threads. Meanwhile the window repaints, and a long reading
  // shows an application-modal progress dialog like a Write; no command, drop or close runs
  // until the entries are in the list.
  shown->clock.start();
  return [this, shown](std::size_t finished, std::size_t count) {
    const qint64 now = shown->clock.elapsed();
    if (now - shown->handled < 15) return true; // events every 15 ms are enough to stay responsive
    shown->handled = now;
    if (!shown->dialog && now >= 250) shown->dialog = openProgress(QString::fromUtf8("読み込み中"));
    if (shown->dialog) {
      shown->dialog->setLabelText(
          QString::fromUtf8("%1 / %2 曲目を読み込み中").arg(finished).arg(count));
      shown->dialog->setValue(count > 0 ? static_cast<int>(finished * 1000 / count) : 0);
    }
    writing_ = true;
    const auto done = qScopeGuard([this] { writing_ = false; }); // also when a handler throws
    QCoreApplication::processEvents();
    // Cancel stops the reading; the files read so far are added.
    return !(shown->dialog && shown->dialog->wasCanceled());
  };
}

void TForm1::AddTrackFile(const std::string &path) {
  addFiles({path}, false);
}

storage::AddReport TForm1::addFiles(const std::vector<std::string> &names, bool dropped) {
  const platform::ProfileFile ini(settingsPath_);
  storage::PlayerSession player(PlayerRoot());
  storage::AddOptions options;
  options.bitRateKbps = ReadConvertBitRate(ini);
  options.classify = classify;
  // Files in the list or on the player already are left out of a drop, unless the settings
  // allow them.
  if (dropped && !ReadAllowDuplicates(ini)) options.duplicatesOf = &player;
  auto shown = std::make_shared<ReadingShown>();
  storage::AddCallbacks callbacks;
  if (dropped) callbacks.progress = readingProgress(shown);
  if (directWriteMode())
    callbacks.write = [this, shown](TrackList &) {
      shown->dialog.reset();
      releaseListChanges(); // the Write's window shows the list as it is
      // DirectWriteMode: write a file that fits at once, take one that does not out again.
      const WriteRun run = runWrite(false, true);
      const storage::Outcome &outcome = run.result.outcome;
      if (!run.fitted) return storage::Placement{storage::Placement::NotFitting, {}};
      if (outcome.ok()) return storage::Placement{};
      return storage::Placement{storage::Placement::Failed, outcome.problems.empty()
                                                                ? outcome.detail
                                                                : outcome.problems.front().reason};
    };
  // The pending count and the label picture once for the whole add, not once per file.
  listChangesHeld_ = true;
  listChangedWhileHeld_ = false;
  const auto release = qScopeGuard([this] { releaseListChanges(); });
  return dropped ? storage::AddFiles(Tracks, names, Drives, options, callbacks)
                 : storage::AddEachFile(Tracks, names, options, callbacks);
}
