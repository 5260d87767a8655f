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

// The length of the valid UTF-8 character at the start of `s`, 0 when none starts there.
std::size_t utf8Length(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto tail = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!tail(1) || !tail(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0; // a surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!tail(1) || !tail(2) || !tail(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0; // beyond U+10FFFF
    return 4;
  }
  return 0;
}

} // namespace

std::string NativeFileName(const QString &name) {
  // A name without escaped bytes, as most are, is plain UTF-8.
  if (std::none_of(name.begin(), name.end(),
                   [](QChar c) { return c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF; }))
    return name.toStdString();
  std::string out;
  QString run; // characters waiting to be encoded as UTF-8
  auto flush = [&] {
    out += run.toStdString();
    run.clear();
  };
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char16_t u = name.at(i).unicode();
    const bool high = u >= 0xD800 && u <= 0xDBFF && i + 1 < name.size() &&
                      name.at(i + 1).unicode() >= 0xDC00 && name.at(i + 1).unicode() <= 0xDFFF;
    if (u >= 0xDC80 && u <= 0xDCFF) { // an escaped byte (never the low half of a pair here)
      flush();
      out += static_cast<char>(u - 0xDC00);
      continue;
    }
    run += name.at(i);
    if (high) run += name.at(++i);
  }
  flush();
  return out;
}

QString DropFileName(std::string_view native) {
  QString out;
  std::size_t i = 0;
  while (i < native.size()) {
    const std::size_t n = utf8Length(native.substr(i));
    if (n == 0) {
      out += QChar(char16_t(0xDC00 + static_cast<unsigned char>(native[i])));
      ++i;
      continue;
    }
    out += QString::fromUtf8(native.data() + i, static_cast<qsizetype>(n));
    i += n;
  }
  return out;
}

std::string NativePathOfUrl(const QUrl &url) {
  if (!url.isLocalFile()) return {};
  const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  if (path.contains('\0')) return {};
  const QString host = url.host();
  if (!host.isEmpty() && host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) != 0)
    return "//" + host.toStdString() + path.toStdString(); // a share, as QUrl::toLocalFile has it
  return path.toStdString();
}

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
    if (url.isLocalFile()) files.append(DropFileName(NativePathOfUrl(url)));
  }
  // A copy, so that a handler that replaces OnFileDrop does not destroy the running function.
  const TFileDropEvent handler = OnFileDrop;
  handler(this, files, point.x(), point.y());
}
