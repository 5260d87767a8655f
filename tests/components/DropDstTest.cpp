// File drops delivered as the drag-enter, drag-move and drop events Qt sends to a widget.
#include "components/DropDst.h"

#include "components/ExceptionDisplay.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// A tree view whose native window a test can destroy and create again.
struct RecreatableTree : QTreeView {
  using QTreeView::QTreeView;
  using QWidget::create;
  using QWidget::destroy;
};

// The arguments of one OnFileDrop call, so the length of the list of drops is the number of calls.
struct Drop {
  QObject *sender;
  QStringList files;
  int x, y;
};

// Whether each event was accepted after its delivery, and the action the drop event ended with,
// which is what the source of a drag goes by.
struct Outcome {
  bool enterAccepted, moveAccepted, dropAccepted;
  Qt::DropAction action;
};

// Each string is parsed as a URL, so percent escapes such as %20 count as escapes. An empty list
// gives data without any URL.
std::unique_ptr<QMimeData> uriList(const QStringList &uris) {
  auto data = std::make_unique<QMimeData>();
  QList<QUrl> urls;
  for (const QString &uri : uris)
    urls.append(QUrl(uri));
  data->setUrls(urls);
  return data;
}

// Drags `data` onto `widget` and drops it at `pos`, as Qt delivers a drag from another program
// that proposes a move (a file manager's default within one disk).
Outcome dragAndDrop(QWidget *widget, QPoint pos, const QMimeData &data,
                    Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction) {
  Outcome outcome{};
  // The three events hold only a pointer to the data, which must outlive them. Move and drop are
  // sent even if the enter event was refused, so a test can check that the drop is refused as
  // well.
  QDragEnterEvent enter(pos, actions, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &enter);
  outcome.enterAccepted = enter.isAccepted();
  QDragMoveEvent move(pos, actions, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &move);
  outcome.moveAccepted = move.isAccepted();
  QDropEvent drop(QPointF(pos), actions, &data, Qt::LeftButton, Qt::NoModifier);
  // Proposes the move only where it is allowed. An outcome of CopyAction then shows that the
  // receiver changed the action, not that it was the proposal.
  if (actions & Qt::MoveAction) drop.setDropAction(Qt::MoveAction);
  QCoreApplication::sendEvent(widget, &drop);
  outcome.dropAccepted = drop.isAccepted();
  outcome.action = drop.dropAction();
  return outcome;
}

// Collects what the exception display would show while it exists.
struct ShownExceptions {
  ShownExceptions()
      : previous(SetExceptionDisplay([this](const QString &text) { texts.append(text); })) {}
  // Puts the former display back before the members go, as the installed function writes to texts
  // through this object.
  ~ShownExceptions() { SetExceptionDisplay(previous); }
  // Must stay declared before previous: members are initialised in this order, and initialising
  // previous installs the function that appends here.
  QStringList texts;
  ExceptionDisplay previous;
};

// Each test starts with a shown window, a tree view inside it, and a component already hooked to
// that view which records its drops. Tests that need another state change it from there.
class DropDstTest : public ::testing::Test {
protected:
  void SetUp() override {
    window = std::make_unique<QWidget>();
    window->resize(400, 300);
    view = new RecreatableTree(window.get());
    view->setGeometry(20, 30, 300, 200);
    window->show();
    // Lets the pending show and layout events run, so the viewport has its place inside the view
    // before a test compares points.
    QCoreApplication::processEvents();

    drop = std::make_unique<TDropDst>();
    drop->SetControl(view);
    drop->OnFileDrop = [this](QObject *sender, const QStringList &files, int x, int y) {
      drops.push_back({sender, files, x, y});
    };
    // Called last, once the control and the handler are set.
    drop->Loaded();
  }

  // Members are destroyed from the last to the first, so the component goes before the window and
  // the view it is hooked to.
  std::unique_ptr<QWidget> window;
  RecreatableTree *view = nullptr; // owned by the window
  std::unique_ptr<TDropDst> drop;
  std::vector<Drop> drops;
  const std::unique_ptr<QMimeData> oneFile = uriList({"file:///tmp/one.mp3"});
};

TEST_F(DropDstTest, DeliversAllLocalFilesOfADropOnceInOrderWithThePoint) {
  EXPECT_TRUE(view->acceptDrops());
  EXPECT_TRUE(view->viewport()->acceptDrops());
  // With the viewport at (0, 0) the point check at the end would pass even if nothing were
  // translated.
  ASSERT_NE(view->viewport()->pos(), QPoint(0, 0)) << "the header and frame shift the viewport";

  // Four addresses, of which the web one is to be left out. One name has its space escaped and
  // another has it plain; both must arrive with a real space.
  const auto data = uriList({"file:///tmp/r2or%20drop/b%20side.mp3", "https://example.com/x.mp3",
                             "file:///tmp/r2or drop/曲.mp3", "file:///music/a.m3u"});
  const Outcome outcome = dragAndDrop(view->viewport(), QPoint(15, 25), *data);

  EXPECT_TRUE(outcome.enterAccepted);
  EXPECT_TRUE(outcome.moveAccepted);
  EXPECT_TRUE(outcome.dropAccepted);
  EXPECT_EQ(outcome.action, Qt::CopyAction) << "a taken move would let the source delete files";
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].sender, drop.get());
  EXPECT_EQ(drops[0].files,
            QStringList({"/tmp/r2or drop/b side.mp3", "/tmp/r2or drop/曲.mp3", "/music/a.m3u"}));
  // The drop goes to the viewport, but the handler gets the point in the view's coordinates: (15,
  // 25) plus the viewport's offset.
  const QPoint expected = view->viewport()->mapTo(view, QPoint(15, 25));
  EXPECT_EQ(QPoint(drops[0].x, drops[0].y), expected);
}

TEST_F(DropDstTest, RefusesDragsThatCarryNoLocalFileOrOnlyAllowAMove) {
  struct Case {
    const char *name;
    std::unique_ptr<QMimeData> data;
    Qt::DropActions actions;
  };
  // Looks like a path but is offered as text, not as a list of addresses, so it must not count as
  // a file.
  auto text = std::make_unique<QMimeData>();
  text->setText("/tmp/one.mp3");
  Case cases[] = {
      {"web addresses only", uriList({"https://example.com/a.mp3", "ftp://host/b.mp3"}),
       Qt::CopyAction},
      {"plain text", std::move(text), Qt::CopyAction},
      {"empty uri list", uriList({}), Qt::CopyAction},
      {"move only", uriList({"file:///tmp/one.mp3"}), Qt::MoveAction},
  };
  // By reference, as a Case owns its data through a unique_ptr and cannot be copied.
  for (const Case &c : cases) {
    const Outcome outcome = dragAndDrop(view->viewport(), QPoint(5, 5), *c.data, c.actions);
    EXPECT_FALSE(outcome.enterAccepted) << c.name;
    EXPECT_FALSE(outcome.dropAccepted) << c.name;
  }
  EXPECT_TRUE(drops.empty());
}

TEST_F(DropDstTest, TakesADropWithoutHandlerAndDeliversOnceOneIsSet) {
  // Moving alone does not promise to leave the source empty, so the handler is also set to
  // nullptr.
  TFileDropEvent handler = std::move(drop->OnFileDrop);
  drop->OnFileDrop = nullptr;
  const Outcome outcome = dragAndDrop(view->viewport(), QPoint(5, 5), *oneFile);
  EXPECT_TRUE(outcome.enterAccepted);
  EXPECT_TRUE(outcome.dropAccepted);

  drop->OnFileDrop = handler;
  dragAndDrop(view->viewport(), QPoint(5, 5), *oneFile);
  // One, not two: the drop taken while no handler was set is not kept and delivered later.
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].files, QStringList{"/tmp/one.mp3"});
}

TEST_F(DropDstTest, AcceptDropSwitchesTheWidgetAtOnceAndAnEqualValueDoesNothing) {
  drop->SetAcceptDrop(false);
  EXPECT_FALSE(drop->AcceptDrop());
  EXPECT_FALSE(view->acceptDrops());
  EXPECT_FALSE(view->viewport()->acceptDrops());
  // Even an event that reaches the widget (a drag begun before the switch) is not taken.
  Outcome outcome = dragAndDrop(view->viewport(), QPoint(5, 5), *oneFile);
  EXPECT_FALSE(outcome.enterAccepted);
  EXPECT_FALSE(outcome.dropAccepted);
  EXPECT_TRUE(drops.empty());

  drop->SetAcceptDrop(true);
  EXPECT_TRUE(view->acceptDrops());
  EXPECT_TRUE(view->viewport()->acceptDrops());
  outcome = dragAndDrop(view->viewport(), QPoint(5, 5), *oneFile);
  EXPECT_TRUE(outcome.dropAccepted);
  EXPECT_EQ(drops.size(), 1u);

  // Setting the value it already has leaves the widget alone.
  view->setAcceptDrops(false);
  drop->SetAcceptDrop(true);
  // Still off: had the setter applied the equal value again, the view would accept drops now.
  EXPECT_FALSE(view->acceptDrops());
}

TEST_F(DropDstTest, ForgetsATargetDestroyedBeforeTheComponent) {
  view->winId(); // a native window too, whose destruction sends further events
  // Deleting a child also takes it out of its parent, so the window does not delete it again.
  delete view;
  EXPECT_EQ(drop->HookedControl(), nullptr);
  EXPECT_EQ(drop->Control(), nullptr);
  EXPECT_EQ(drop->HookedHandle(), 0u);
  // Both switches are real changes of value, made while there is no widget to apply them to.
  drop->SetAcceptDrop(false);
  drop->SetAcceptDrop(true);
  drop->Loaded(); // no control: stays unhooked without complaint
  EXPECT_EQ(drop->HookedControl(), nullptr);
  drop.reset();
  EXPECT_TRUE(drops.empty());
}

TEST_F(DropDstTest, ReleasesTheWidgetWhenDestroyedFirst) {
  drop.reset();
  const Outcome outcome = dragAndDrop(view->viewport(), QPoint(5, 5), *oneFile);
  // The view itself does not take this drop, so acceptance here would mean the destroyed component
  // still answered.
  EXPECT_FALSE(outcome.dropAccepted);
  EXPECT_TRUE(drops.empty());
}

TEST_F(DropDstTest, ShowsAHandlerExceptionAndTheNextDropWorks) {
  ShownExceptions shown;
  int calls = 0;
  // The first call throws a standard exception, the second a plain int, and the third returns
  // normally.
  drop->OnFileDrop = [&calls](QObject *, const QStringList &, int, int) {
    ++calls;
    if (calls == 1) throw std::runtime_error("読めないファイルです");
    if (calls == 2) throw 42;
  };

  Outcome outcome = dragAndDrop(view->viewport(), QPoint(5, 5), *oneFile);
  EXPECT_TRUE(outcome.dropAccepted) << "the drop is finished all the same";
  // The text is looked for only after the event loop has run, so it need not be shown within the
  // drop itself.
  QCoreApplication::processEvents();
  EXPECT_EQ(shown.texts, QStringList{"読めないファイルです"});

  dragAndDrop(view->viewport(), QPoint(5, 5), *oneFile);
  QCoreApplication::processEvents();
  ASSERT_EQ(shown.texts.size(), 2);
  // An int carries no message, so a fixed text stands in for it.
  EXPECT_EQ(shown.texts[1], "不明な例外が発生しました。");

  outcome = dragAndDrop(view->viewport(), QPoint(5, 5), *oneFile);
  QCoreApplication::processEvents();
  EXPECT_TRUE(outcome.dropAccepted);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(shown.texts.size(), 2);
}

TEST_F(DropDstTest, AHandlerMayDestroyTheComponent) {
  ShownExceptions shown;
  drop->OnFileDrop = [this](QObject *, const QStringList &, int, int) {
    // This destroys OnFileDrop too, the member this handler was set in, so nothing after it may
    // use the captured pointer. The text must still be shown although the component is gone.
    drop.reset();
    throw std::runtime_error("後片付け");
  };
  const Outcome outcome = dragAndDrop(view->viewport(), QPoint(5, 5), *oneFile);
  EXPECT_TRUE(outcome.dropAccepted);
  QCoreApplication::processEvents();
  EXPECT_EQ(shown.texts, QStringList{"後片付け"});
}

TEST_F(DropDstTest, DropsArriveAfterTheNativeWindowIsCreatedAgain) {
  // Any event the view receives; a new native window counts from the next one.
  const auto nudge = [this] {
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(view, &event);
  };
  const WId first = view->winId(); // makes the view a native window
  nudge();
  EXPECT_EQ(drop->HookedHandle(), first);

  view->destroy();
  EXPECT_EQ(drop->HookedHandle(), 0u);
  view->create();
  EXPECT_EQ(drop->HookedHandle(), TControlHook::kHandleBeingCreated);
  // Nothing is applied to the view before that next event.
  drop->SetAcceptDrop(false);
  // The switch is remembered but waits while the handle is kHandleBeingCreated; the nudge below
  // brings the new handle and applies it.
  EXPECT_TRUE(view->acceptDrops());
  nudge();
  EXPECT_EQ(drop->HookedHandle(), view->internalWinId());
  EXPECT_FALSE(view->acceptDrops());
  drop->SetAcceptDrop(true);
  EXPECT_TRUE(view->acceptDrops());

  // The drag itself may be the first event the new window brings.
  view->destroy();
  view->create();
  // No nudge here: the drag has to make the hook take the new handle and still be delivered
  // itself.
  dragAndDrop(view->viewport(), QPoint(7, 8), *oneFile);
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(QPoint(drops[0].x, drops[0].y), view->viewport()->mapTo(view, QPoint(7, 8)));
  EXPECT_EQ(drop->HookedHandle(), view->internalWinId());

  // Showing a view whose native window was destroyed creates one again.
  view->hide();
  view->destroy();
  view->show();
  // No nudge is needed, as showing the view sends it events of its own.
  EXPECT_EQ(drop->HookedHandle(), view->internalWinId());
  EXPECT_NE(drop->HookedHandle(), 0u);
  dragAndDrop(view->viewport(), QPoint(7, 8), *oneFile);
  EXPECT_EQ(drops.size(), 2u);
}

TEST_F(DropDstTest, FormTargetTakesDropsOnTheWindowHoldingTheControl) {
  drop->SetTarget(THookTarget::htForm);
  EXPECT_EQ(drop->HookedControl(), window.get());
  EXPECT_TRUE(window->acceptDrops());

  dragAndDrop(window.get(), QPoint(5, 6), *oneFile);
  ASSERT_EQ(drops.size(), 1u);
  // The window is the hooked widget now, so the point arrives as it was sent.
  EXPECT_EQ(QPoint(drops[0].x, drops[0].y), QPoint(5, 6));

  // Without a control the window owning the component is hooked.
  TDropDst owned(view);
  owned.SetTarget(THookTarget::htForm);
  // The search starts at the owner, the view, and goes up to the window holding it.
  EXPECT_EQ(owned.HookedControl(), window.get());
}

TEST_F(DropDstTest, FormTargetWithoutAnyWindowThrowsToTheCaller) {
  QObject owner;
  // Declared after its owner and so destroyed first; the other way round the owner would delete an
  // object on the stack.
  TDropDst orphan(&owner);
  // Caught by hand instead of with EXPECT_THROW, so that the message can be compared as well.
  try {
    orphan.SetTarget(THookTarget::htForm);
    FAIL() << "no exception";
  } catch (const std::runtime_error &error) {
    EXPECT_STREQ(error.what(), "フック先を特定できません。");
  }
  EXPECT_EQ(orphan.HookedControl(), nullptr);
}

TEST_F(DropDstTest, FollowsAReplacedViewport) {
  auto *viewport = new QWidget;
  // The view takes ownership of the new viewport and deletes the old one, so the hook has to move
  // to a widget it has not seen before.
  view->setViewport(viewport);
  QCoreApplication::processEvents();
  EXPECT_TRUE(viewport->acceptDrops());
  dragAndDrop(viewport, QPoint(3, 4), *oneFile);
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(QPoint(drops[0].x, drops[0].y), viewport->mapTo(view, QPoint(3, 4)));
}

} // namespace

TEST_F(DropDstTest, NamesThatAreNotUtf8KeepTheirBytes) {
  // A file manager percent-encodes each byte of a Shift-JIS name: "あ" is 0x82 0xA0 there.
  auto data = std::make_unique<QMimeData>();
  // Written as raw bytes rather than through setUrls, so the escapes reach the component just as a
  // file manager sends them. The second address names localhost, which counts as local too.
  data->setData("text/uri-list",
                "file:///tmp/%82%A0.mp3\r\nfile://localhost/tmp/%E3%81%82.mp3\r\n");
  dragAndDrop(view->viewport(), QPoint(5, 5), *data);
  ASSERT_EQ(drops.size(), 1u);
  ASSERT_EQ(drops[0].files.size(), 2);
  // The two bytes are not valid UTF-8, yet they must come back unchanged, or the file could not be
  // opened by this name.
  EXPECT_EQ(NativeFileName(drops[0].files[0]), "/tmp/\x82\xA0.mp3");
  EXPECT_EQ(drops[0].files[1], QString::fromUtf8("/tmp/あ.mp3"));
  EXPECT_EQ(NativeFileName(drops[0].files[1]), "/tmp/\xE3\x81\x82.mp3");
}

TEST(DropFileName, ConvertsToAndFromNativeBytesWithoutLoss) {
  // Valid UTF-8 mixed with bytes that are not. A plain UTF-8 decoding would turn the bad bytes
  // into replacement characters, and the way back to the native name would be lost.
  const std::string cases[] = {
      "/plain/a.mp3",
      "/\xE3\x81\x82/\xF0\x9F\x8E\xB5.mp3",          // あ and a character beyond 16 bits
      "/sjis/\x83\x5C\x82\xA0.mp3",                  // ソあ in Shift-JIS
      "/bad/\xC0\x80|\xED\xA0\x80|\xF4\x90\x80\x80", // overlong, a surrogate, beyond U+10FFFF
      "/cut/\xE3\x81",                               // a character cut short
      "/mixed/\xE3\x81\x82\x82\xA0",
  };
  for (const std::string &native : cases) {
    EXPECT_EQ(NativeFileName(DropFileName(native)), native) << native;
  }
  EXPECT_EQ(DropFileName("/\xE3\x81\x82"), QString::fromUtf8("/あ"));
  EXPECT_EQ(DropFileName("/\x82").size(), 2); // one escaped byte, one character
  // The other direction, starting from a QString that never went through DropFileName: ordinary
  // characters simply become UTF-8.
  EXPECT_EQ(NativeFileName(QString::fromUtf8("/曲.mp3")), "/\xE6\x9B\xB2.mp3");
}
