#include "DropDst.h"

#include "ExceptionDisplay.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <exception>

namespace {

bool namesLocalFile(const QMimeData *data) {
  if (!data || !data->hasUrls()) return false;
  const QList<QUrl> urls = data->urls();
  return std::any_of(urls.begin(), urls.end(), [](const QUrl &url) { return url.isLocalFile(); });
}

// Sets a drop action that leaves the dragged files where they are. A file manager deletes its
// files after an accepted move, so a move is never taken; a drag that offers neither a copy nor
// a link is refused.
bool chooseHarmlessAction(QDropEvent *event) {
  for (Qt::DropAction action : {Qt::CopyAction, Qt::LinkAction}) {
    if (event->possibleActions() & action) {
      event->setDropAction(action);
      return true;
    }
  }
  return false;
}

} // namespace

TDropDst::TDropDst(QObject *owner) : TControlHook(owner) {}

void TDropDst::SetAcceptDrop(bool value) {
  if (value == acceptDrop) return;
  acceptDrop = value;
  UpdateDragAccept();
}

void TDropDst::Loaded() {
  TControlHook::Loaded();
  UpdateDragAccept();
}

void TDropDst::HandleChanged(std::uint8_t code) {
  TControlHook::HandleChanged(code);
  UpdateDragAccept();
}

void TDropDst::UpdateDragAccept() {
  // Nothing to register while the widget has no window, or while its new window is being
  // created: that waits for the next event the widget receives.
  QWidget *hooked = HookedControl();
  if (!hooked || HookedHandle() == 0 || HookedHandle() == kHandleBeingCreated) return;
  hooked->setAcceptDrops(acceptDrop);
  if (QWidget *viewport = HookedViewport()) viewport->setAcceptDrops(acceptDrop);
}

bool TDropDst::TargetWndProc(QObject *watched, QEvent *event) {
  switch (event->type()) {
  case QEvent::DragEnter:
  case QEvent::DragMove: {
    auto *drag = static_cast<QDragMoveEvent *>(event);
    if (!acceptDrop || !namesLocalFile(drag->mimeData()) || !chooseHarmlessAction(drag)) break;
    drag->accept();
    return true;
  }
  case QEvent::Drop: {
    auto *drop = static_cast<QDropEvent *>(event);
    if (!acceptDrop || !namesLocalFile(drop->mimeData()) || !chooseHarmlessAction(drop)) break;
    drop->accept();
    // Drops on a scroll area arrive at its viewport; the handler gets the hooked widget's
    // coordinates.
    QPoint point = drop->position().toPoint();
    if (watched != HookedControl())
      point = static_cast<QWidget *>(watched)->mapTo(HookedControl(), point);
    // The handler may delete this component; from here on only locals are used.
    QPointer<TDropDst> self(this);
    try {
      DoFileDrop(drop->mimeData(), point);
    } catch (...) {
      // Shown once the drop is over, so that the dragging program is not held by a modal box.
      QTimer::singleShot(0, QCoreApplication::instance(), [self, error = std::current_exception()] {
        ShowException(self.data(), error);
      });
    }
    return true;
  }
  default:
    break;
  }
  return TControlHook::TargetWndProc(watched, event);
}

void TDropDst::DoFileDrop(const QMimeData *data, QPoint point) {
  if (!OnFileDrop) return;
  QStringList files;
  for (const QUrl &url : data->urls()) {
    if (url.isLocalFile()) files.append(url.toLocalFile());
  }
  // A copy, so that a handler that replaces OnFileDrop does not destroy the running function.
  const TFileDropEvent handler = OnFileDrop;
  handler(this, files, point.x(), point.y());
}
