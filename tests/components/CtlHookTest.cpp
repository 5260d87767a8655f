// The event hook itself: which widget it watches and how it follows that widget's window.
#include "components/CtlHook.h"

#include <QApplication>
#include <QEvent>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

// QWidget keeps create() and destroy() protected. Making them public lets a test drop and rebuild
// the native window while the widget object, and so the pointer the hook holds, stays the same.
struct RecreatableWidget : QWidget {
  using QWidget::create;
  using QWidget::destroy;
  using QWidget::QWidget;
};

// Lies in the range Qt leaves to applications, so an entry in probes can only come from a probe()
// call.
constexpr auto kProbe = static_cast<QEvent::Type>(QEvent::User + 1);

// Records what the hook reports: window changes with the handle they leave, and the probe
// events it sees together with the object they were sent to.
class RecordingHook : public TControlHook {
public:
  using TControlHook::TControlHook;
  std::vector<std::pair<int, WId>> changes;
  std::vector<QObject *> probes;

protected:
  // The base class goes first, so the handle recorded is the one HookedHandle() gives once the
  // change is handled: after destroy() that is the pair {1, 0}.
  void HandleChanged(std::uint8_t code) override {
    TControlHook::HandleChanged(code);
    changes.emplace_back(code, HookedHandle());
  }
  // Notes the probe and still passes it on, returning the base class's answer, so recording does
  // not alter how the event is handled.
  bool TargetWndProc(QObject *watched, QEvent *event) override {
    if (event->type() == kProbe) probes.push_back(watched);
    return TControlHook::TargetWndProc(watched, event);
  }
};

// sendEvent delivers before it returns, so the event can live on the stack and callers can check
// the hook straight afterwards.
void probe(QObject *receiver) {
  QEvent event(kProbe);
  QCoreApplication::sendEvent(receiver, &event);
}

TEST(CtlHookTest, FollowsTheNativeWindowThroughDestroyAndCreate) {
  QWidget window;
  auto &widget = *new RecreatableWidget(&window);
  widget.winId(); // a native child window
  RecordingHook hook;
  hook.SetControl(&widget);
  ASSERT_EQ(hook.HookedControl(), &widget);
  EXPECT_EQ(hook.HookedHandle(), widget.internalWinId());
  // Drops whatever SetControl reported, so the counts and indexes below start at destroy().
  hook.changes.clear();

  widget.destroy();
  EXPECT_EQ(hook.changes, (std::vector<std::pair<int, WId>>{{1, 0}}));
  widget.create();
  EXPECT_EQ(hook.HookedHandle(), TControlHook::kHandleBeingCreated);
  EXPECT_EQ(hook.changes.size(), 1u) << "the new window counts only from the next event";

  // This is the first event after create(). The hook first takes over the new handle, reported as
  // code 2, and then handles the probe, hence one new entry in each list.
  probe(&widget);
  ASSERT_EQ(hook.changes.size(), 2u);
  EXPECT_EQ(hook.changes[1], std::make_pair(2, widget.internalWinId()));
  EXPECT_EQ(hook.probes, std::vector<QObject *>{&widget}) << "the event itself is handled too";
}

TEST(CtlHookTest, AWidgetWithoutItsOwnWindowTakesItsWindowsWhenShown) {
  QWidget window;
  auto *child = new QWidget(&window);
  RecordingHook hook;
  hook.SetControl(child);
  EXPECT_EQ(hook.HookedControl(), child) << "no native window is needed to hook";
  EXPECT_EQ(hook.HookedHandle(), 0u);
  window.show();
  EXPECT_NE(hook.HookedHandle(), 0u);
  EXPECT_EQ(hook.HookedHandle(), window.internalWinId());
}

TEST(CtlHookTest, WatchesOnlyThePresentTargetAndAScrollAreasViewport) {
  QWidget first;
  QTreeView second;
  RecordingHook hook;
  hook.SetControl(&first);
  hook.SetControl(&second);
  probe(&first);
  probe(&second);
  probe(second.viewport());
  // Three probes were sent and two count: the second SetControl let go of the first widget. The
  // viewport is a widget of its own and is recorded as itself, not as the tree view.
  EXPECT_EQ(hook.probes, (std::vector<QObject *>{&second, second.viewport()}));

  hook.SetControl(nullptr);
  EXPECT_EQ(hook.HookedControl(), nullptr);
  probe(&second);
  probe(second.viewport());
  EXPECT_EQ(hook.probes.size(), 2u);
}

TEST(CtlHookTest, FindParentFormWalksToTheHoldingWindow) {
  QWidget window;
  auto *inner = new QWidget(&window);
  auto *innermost = new QWidget(inner);
  // No widget itself, so the walk has to follow QObject parents: helper, innermost, inner, window.
  auto *helper = new QObject(innermost);
  QObject loose;
  auto *looseChild = new QObject(&loose);

  EXPECT_EQ(FindParentForm(&window), &window);
  EXPECT_EQ(FindParentForm(innermost), &window);
  EXPECT_EQ(FindParentForm(helper), &window);
  EXPECT_EQ(FindParentForm(looseChild), nullptr);
  EXPECT_EQ(FindParentForm(nullptr), nullptr);
}

TEST(CtlHookTest, ForgetsADestroyedControlWhileTheFormIsHooked) {
  QWidget window;
  QObject owner;
  RecordingHook hook(&owner);
  auto *control = new QWidget(&window);
  hook.SetControl(control);
  hook.SetTarget(THookTarget::htForm);
  EXPECT_EQ(hook.HookedControl(), &window);

  delete control;
  EXPECT_EQ(hook.Control(), nullptr);
  EXPECT_EQ(hook.HookedControl(), &window);
  // With the control gone and no window among the owners, the form cannot be found.
  EXPECT_THROW(hook.Loaded(), std::runtime_error);
  // The failed Loaded() has also let go of the window, which was still hooked just before.
  EXPECT_EQ(hook.HookedControl(), nullptr);
}

} // namespace
