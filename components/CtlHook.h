#pragma once

#include <QObject>
#include <QWidget>

#include <cstdint>

class QAbstractScrollArea;

// Which widget a TControlHook watches.
enum class THookTarget : std::uint8_t {
  htControl = 0, // the widget given as Control
  htForm = 1,    // the window holding Control; with no Control, the window owning the hook
};

// The window that holds `component`: a widget's top-level window; for any other object, the
// window of the nearest widget among its parents. nullptr when there is none.
QWidget *FindParentForm(QObject *component);

// A non-visual component that watches every event of one target widget through an event
// filter, so that a derived class sees what the widget receives (TargetWndProc), and that
// follows the widget's native window as it is destroyed and created again (HandleChanged).
// For a scroll area (an item view, for example) the filter watches its viewport as well, since
// mouse and drag events arrive there.
//
// The hook follows the widget's lifetime: when the hooked widget or the Control is destroyed,
// the component forgets it and never touches it again.
//
// Usage: construct, set Control and Target, then call Loaded() once the properties are set.
class TControlHook : public QObject {
  Q_OBJECT

public:
  // HookedHandle while the hooked widget's native window is being created again: from the
  // moment the new window exists until the next event the widget (or its viewport) receives.
  static constexpr WId kHandleBeingCreated = ~WId(0);

  explicit TControlHook(QObject *owner = nullptr);
  ~TControlHook() override;

  QWidget *Control() const { return control; }
  // Removes the hook and installs it again on the new target, which is then reported through
  // HandleChanged(2). With Target htForm and no window to be found, throws
  // std::runtime_error("フック先を特定できません。") (UTF-8) to the caller.
  void SetControl(QWidget *newControl);

  THookTarget Target() const { return target; }
  // As SetControl, for the kind of target.
  void SetTarget(THookTarget newTarget);

  // The widget watched at present, or nullptr when no hook is installed.
  QWidget *HookedControl() const { return hookedControl; }
  // The native window the hooked widget is shown in (its own, or that of its nearest native
  // ancestor); 0 when it has none yet or its window was destroyed; kHandleBeingCreated while
  // its window is being re-created.
  WId HookedHandle() const { return hookedHandle; }

  // To be called by the owner once Control and Target are set: installs the hook again.
  virtual void Loaded();

protected:
  // Called when the hooked widget's native window comes or goes. Code 1 means there is no
  // window any more (it was destroyed, or the widget went with it): HookedHandle drops to 0.
  // Any other code (the hook passes 2) means a window is there again and HookedHandle follows
  // it, so that a subclass can register the new window.
  virtual void HandleChanged(std::uint8_t code);

  // Handles one event of the hooked widget or its viewport (`watched` tells which). Returns
  // true to stop the event there; the base passes every event on.
  virtual bool TargetWndProc(QObject *watched, QEvent *event);

  bool eventFilter(QObject *watched, QEvent *event) override;

  // The viewport watched beside a hooked scroll area, or nullptr.
  QWidget *HookedViewport() const { return hookedViewport; }

private:
  void SetHookActive(bool active);
  QWidget *GetHookTarget();
  bool HookWndProc(QObject *watched, QEvent *event);
  void hookViewport(QAbstractScrollArea *area);
  void unhookViewport();
  void objectDestroyed(QObject *object);

  THookTarget target = THookTarget::htControl;
  QWidget *control = nullptr;
  QWidget *hookedControl = nullptr;
  WId hookedHandle = 0;
  QWidget *hookedViewport = nullptr;
  QMetaObject::Connection controlDestroyed;
  QMetaObject::Connection hookedDestroyed;
  QMetaObject::Connection viewportDestroyed;
};
