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
#include "storage/AddTracks.h"
#include "storage/Duplicates.h"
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
  notFitting_.clear();
  writtenInDrop_ = 0;
  inDrop_ = true;
  const std::size_t rowsBefore = Tracks.count();
  const auto dropEnds = qScopeGuard([this] { inDrop_ = false; });
  // Files in the list or on the player already are left out, unless the settings allow them.
  storage::PlayerSession player(PlayerRoot());
  storage::DuplicateFinder finder(player);
  const bool allowDuplicates = ReadAllowDuplicates(platform::ProfileFile(settingsPath_));
  duplicates_ = allowDuplicates ? nullptr : &finder;
  skipped_.clear();
  const auto done = qScopeGuard([this] {
    duplicateIndex_.reset();
    duplicates_ = nullptr;
  });
  // The files of the drop are analysed all at once, then added in their order.
  ExpansionReport expansion;
  const std::vector<std::string> paths = ExpandDroppedFiles(names, Drives, &expansion);
  leftOut_.clear();
  std::vector<SourceClass> analysed = analyseFiles(paths);
  if (duplicates_) duplicates_->prefetch(paths);
  {
    // The pending count and the label picture once for the whole drop, not once per file.
    listChangesHeld_ = true;
    listChangedWhileHeld_ = false;
    const auto release = qScopeGuard([this] { releaseListChanges(); });
    for (std::size_t i = 0; i < analysed.size(); ++i)
      addAnalysedTrack(paths[i], std::move(analysed[i]));
  }
  const int64_t pending = UpdateCapacity();
  if (pending > FreeBytes) setMessage(kMessageOver);
  QStringList notes;
  for (const auto &u : expansion.unreadable)
    leftOut_.push_back({u.playlist, u.reason});
  for (const auto &empty : expansion.noAudio)
    leftOut_.push_back({empty.playlist, "音声ファイルのないフォルダです"});
  if (!leftOut_.empty()) notes << LeftOutText(leftOut_);
  if (!skipped_.empty()) {
    const QString first = QString::fromStdString(
        platform::sanitizeUtf8(platform::native::fileName(skipped_.front().source)));
    notes << QString::fromUtf8(kTextDuplicates).arg(skipped_.size()).arg(first);
  }
  if (!expansion.notAudio.empty())
    notes << QString::fromUtf8("フォルダ内の音声でないファイル %1 個は追加しませんでした")
                 .arg(expansion.notAudio.size());
  if (!notFitting_.empty()) {
    QString text = QString::fromUtf8("容量が足りないため書き込めなかったファイル: ") +
                   QString::fromStdString(
                       platform::sanitizeUtf8(platform::native::fileName(notFitting_.front())));
    if (notFitting_.size() > 1)
      text += QString::fromUtf8(" ほか %1 個").arg(notFitting_.size() - 1);
    notes.prepend(text);
  }
  if (!notes.isEmpty()) {
    const QString text = notes.join(QStringLiteral("  "));
    setMessageText(pending > FreeBytes ? Label2->text() + QStringLiteral("  ") + text : text);
  }
  leftOut_.clear();
  if (analysisCancelled_)
    setMessageText(QString::fromUtf8("中止しました。%1 個のうち %2 個を読み込みました")
                       .arg(paths.size())
                       .arg(analysed.size()));
  // The new rows are shown, at the end of the list.
  if (Tracks.count() > rowsBefore) {
    ListView1->scrollTo(ListModel->index(int(Tracks.count()) - 1, 0));
    ListView1->scrollTo(ListModel->index(int(rowsBefore), 0));
  }
  // One summary for the whole drop, however many Writes DirectWriteMode ran.
  if (writtenInDrop_ > 0) showSummary(QString::fromUtf8(kTextWritten).arg(writtenInDrop_));
  if (!notFitting_.empty()) {
    QStringList lines{QString::fromUtf8("容量が足りないため書き込めなかったファイル:"), {}};
    for (const std::string &f : notFitting_)
      lines << QString::fromStdString(platform::sanitizeUtf8(f));
    ShowFailure(this, lines.join(QLatin1Char('\n')));
  }
  notFitting_.clear();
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

std::vector<SourceClass> TForm1::analyseFiles(const std::vector<std::string> &paths) {
  // The files are read on worker threads. Meanwhile the window repaints, and a long analysis
  // shows an application-modal progress dialog like a Write; no command, drop or close runs
  // until the entries are in the list.
  writing_ = true;
  const auto done = qScopeGuard([this] { writing_ = false; }); // also when the analysis throws
  std::unique_ptr<QProgressDialog> dialog;
  QElapsedTimer clock;
  clock.start();
  qint64 handled = 0;
  auto progress = [&](std::size_t finished, std::size_t count) {
    const qint64 now = clock.elapsed();
    if (now - handled < 15) return true; // events every 15 ms are enough to stay responsive
    handled = now;
    if (!dialog && now >= 250) {
      dialog = openProgress(QString::fromUtf8("読み込み中"));
    }
    if (dialog) {
      dialog->setLabelText(QString::fromUtf8("%1 / %2 曲目を読み込み中").arg(finished).arg(count));
      dialog->setValue(count > 0 ? static_cast<int>(finished * 1000 / count) : 0);
    }
    QCoreApplication::processEvents();
    // Cancel stops the analysis; the files read so far are added.
    if (dialog && dialog->wasCanceled()) analysisCancelled_ = true;
    return !analysisCancelled_;
  };
  analysisCancelled_ = false;
  return ClassifySources(paths, ReadConvertBitRate(platform::ProfileFile(settingsPath_)), progress,
                         classify);
}

void TForm1::AddTrackFile(const std::string &path) {
  addAnalysedTrack(path,
                   ClassifySource(path, ReadConvertBitRate(platform::ProfileFile(settingsPath_))));
}

void TForm1::addAnalysedTrack(const std::string &path, SourceClass &&source) {
  if (AddedFile a = AddPendingTrack(Tracks, path, std::move(source)); !a.added) {
    leftOut_.push_back({path, a.reason});
    return;
  }
  if (duplicates_) {
    const std::size_t added = Tracks.count() - 1;
    if (!duplicateIndex_)
      duplicateIndex_ = std::make_unique<storage::DuplicateIndex>(*duplicates_, Tracks, added);
    if (auto skipped = duplicateIndex_->takeOutIfDuplicate(Tracks, added)) {
      skipped_.push_back(std::move(*skipped));
      return;
    }
  }
  if (!directWriteMode()) return;
  duplicateIndex_.reset(); // the Write renames and takes out entries
  releaseListChanges();    // the Write's window shows the list as it is
  // DirectWriteMode: write a file that fits at once, take one that does not out again.
  if (!runWrite(false, true).fitted) notFitting_.push_back(path);
}
