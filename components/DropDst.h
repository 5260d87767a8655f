#pragma once

#include "CtlHook.h"

#include <QPoint>
#include <QStringList>

#include <functional>
#include <string>
#include <string_view>

class QMimeData;
class QUrl;

// The native path (raw bytes) of a dropped file's name, and a name for native bytes. A name
// that is not valid UTF-8 (a Shift-JIS name made by another system) keeps each byte that is no
// part of a UTF-8 character as a lone surrogate U+DC80 to U+DCFF, so that the two convert into
// each other without loss; a UTF-8 name is the same text as QString::fromStdString gives.
std::string NativeFileName(const QString &name);
QString DropFileName(std::string_view native);

// The native path of a local file URL, byte for byte: its percent-encoded path decoded (a file
// manager encodes each byte of a name that is not UTF-8). Empty for a URL of no local file.
std::string NativePathOfUrl(const QUrl &url);

// One drop: the drop target, the dropped local files as full paths in the order the drag
// carries them, and the drop point in the hooked widget's coordinates. `files` refers to the
// target's own list and is gone once the call returns, so keep a copy to use the names later.
// A name is text for the native bytes of the path: NativeFileName gives those bytes back, also
// for a name that is not UTF-8.
using TFileDropEvent = std::function<void(QObject *sender, const QStringList &files, int x, int y)>;

// Lets the user drop files from a file manager onto the hooked widget: the widget accepts drags
// of local files, and each finished drop turns into one OnFileDrop call with all its names. A
// drag is taken when AcceptDrop is on and its URL
// list names at least one local file; other URLs in it are left out. Without a handler a drop
// is still taken, and nothing is read. An exception thrown by the handler is caught and shown
// by ShowException (after the drop has been finished); the next drop works as before.
//
// Usage in a window:
//   DropDst1 = new TDropDst(this);
//   DropDst1->SetControl(ListView1);                // Target stays htControl
//   DropDst1->OnFileDrop = [this](QObject *sender, const QStringList &files, int x, int y) {
//     DropDst1FileDrop(sender, files, x, y);
//   };
//   DropDst1->Loaded();
class TDropDst : public TControlHook {
  Q_OBJECT

public:
  explicit TDropDst(QObject *owner = nullptr);

  TFileDropEvent OnFileDrop;

  bool AcceptDrop() const { return acceptDrop; }
  // Takes effect on the hooked widget at once (false stops drops, true takes them again); an
  // unchanged value touches nothing.
  void SetAcceptDrop(bool value);

  void Loaded() override;

protected:
  void HandleChanged(std::uint8_t code) override;
  bool TargetWndProc(QObject *watched, QEvent *event) override;

private:
  void UpdateDragAccept();
  void DoFileDrop(const QMimeData *data, QPoint point);

  bool acceptDrop = true;
};
