#include "CtlHook.h"

#include <QAbstractScrollArea>
#include <QChildEvent>
#include <QEvent>

#include <stdexcept>

QWidget *FindParentForm(QObject *component) {
  for (QObject *object = component; object; object = object->parent()) {
    if (object->isWidgetType()) return static_cast<QWidget *>(object)->window();
  }
  return nullptr;
}

TControlHook::TControlHook(QObject *owner) : QObject(owner) {}

TControlHook::~TControlHook() {
  SetHookActive(false);
}

void TControlHook::SetControl(QWidget *newControl) {
  SetHookActive(false);
  disconnect(controlDestroyed);
  control = newControl;
  if (control)
    controlDestroyed = connect(control, &QObject::destroyed, this, &TControlHook::objectDestroyed);
  SetHookActive(true);
}

void TControlHook::SetTarget(THookTarget newTarget) {
  SetHookActive(false);
  target = newTarget;
  SetHookActive(true);
}

void TControlHook::Loaded() {
  SetControl(control);
}

void TControlHook::HandleChanged(std::uint8_t code) {
  if (code == 1)
    hookedHandle = 0;
  else
    hookedHandle = hookedControl ? hookedControl->effectiveWinId() : 0;
}

bool TControlHook::TargetWndProc(QObject *, QEvent *) {
  return false;
}

bool TControlHook::eventFilter(QObject *watched, QEvent *event) {
  // Events of widgets this hook has let go of (or that are being destroyed) pass untouched.
  if (!watched || (watched != hookedControl && watched != hookedViewport)) return false;
  return HookWndProc(watched, event);
}

bool TControlHook::HookWndProc(QObject *watched, QEvent *event) {
  const bool own = watched == hookedControl;
  if (own && event->type() == QEvent::WinIdChange) {
    // Sent when the widget's own native window is destroyed (no id left) and when a new one has
    // been created. The new window counts as present from the next event on.
    if (hookedControl->internalWinId() == 0)
      HandleChanged(1);
    else
      hookedHandle = kHandleBeingCreated;
  } else if (hookedHandle == kHandleBeingCreated) {
    // The next event, of the widget or of its viewport: the new window is in place.
    if (hookedControl->effectiveWinId() != 0) HandleChanged(2);
  } else if (own && event->type() == QEvent::Show) {
    // A widget without a native window of its own lives in its window's; that window is
    // created (or created again) before the widget is shown.
    const WId present = hookedControl->effectiveWinId();
    if (present != 0 && present != hookedHandle) HandleChanged(2);
  } else if (own && event->type() == QEvent::ChildAdded) {
    // A scroll area that gets a new viewport: watch the new one.
    if (auto *area = qobject_cast<QAbstractScrollArea *>(hookedControl)) {
      if (static_cast<QChildEvent *>(event)->child() == area->viewport() &&
          area->viewport() != hookedViewport) {
        unhookViewport();
        hookViewport(area);
        HandleChanged(2);
      }
    }
  }
  if (!hookedControl || (watched != hookedControl && watched != hookedViewport))
    return false; // a derived HandleChanged let go of the widget
  return TargetWndProc(watched, event);
}

void TControlHook::SetHookActive(bool active) {
  if (!active) {
    if (!hookedControl) return;
    unhookViewport();
    hookedControl->removeEventFilter(this);
    disconnect(hookedDestroyed);
    hookedHandle = 0;
    hookedControl = nullptr;
    return;
  }

  QWidget *hookTarget = GetHookTarget();
  if (!hookTarget) {
    if (target == THookTarget::htForm) throw std::runtime_error("フック先を特定できません。");
    return;
  }
  // A widget receives events and drops without a native window of its own, so none is forced
  // here: that would turn the widget and all its ancestors into native windows.
  hookedControl = hookTarget;
  hookedHandle = hookTarget->effectiveWinId();
  hookedDestroyed = connect(hookTarget, &QObject::destroyed, this, &TControlHook::objectDestroyed);
  hookTarget->installEventFilter(this);
  if (auto *area = qobject_cast<QAbstractScrollArea *>(hookTarget)) hookViewport(area);
  // Let a derived class take up the newly hooked window at once.
  HandleChanged(2);
}

QWidget *TControlHook::GetHookTarget() {
  if (target == THookTarget::htForm)
    return FindParentForm(control ? static_cast<QObject *>(control) : this);
  return control;
}

void TControlHook::hookViewport(QAbstractScrollArea *area) {
  hookedViewport = area->viewport();
  if (!hookedViewport) return;
  viewportDestroyed =
      connect(hookedViewport, &QObject::destroyed, this, &TControlHook::objectDestroyed);
  hookedViewport->installEventFilter(this);
}

void TControlHook::unhookViewport() {
  if (!hookedViewport) return;
  hookedViewport->removeEventFilter(this);
  disconnect(viewportDestroyed);
  hookedViewport = nullptr;
}

void TControlHook::objectDestroyed(QObject *object) {
  // The object is going away: only forget it. Qt sends this before the widget's children and
  // its native window are destroyed, so later events of the dying widgets find nothing hooked.
  if (object == hookedControl) {
    HandleChanged(1);
    hookedControl = nullptr;
    hookedViewport = nullptr; // a child of the hooked widget: it goes with it
    disconnect(viewportDestroyed);
  }
  if (object == hookedViewport) hookedViewport = nullptr;
  if (object == control) control = nullptr;
}
