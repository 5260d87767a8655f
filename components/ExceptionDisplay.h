#pragma once

#include <QString>

#include <exception>
#include <functional>

class QObject;

// The application's standard display of an exception that escaped an event handler: a message
// box with the exception's text, after which the program goes on. Event filters and the
// application object's notify() catch what a handler throws and hand it here, so that no
// exception crosses the Qt event loop.

// The text shown for `e`: what() (UTF-8) of a std::exception, a general sentence otherwise.
QString ExceptionText(std::exception_ptr e);

// Shows the text of `e` in a modal critical message box over the window of `sender` (when the
// sender is a widget) or the active window. With a display set through SetExceptionDisplay, the
// text goes there instead and no box is opened. An empty `e` shows nothing.
void ShowException(const QObject *sender, std::exception_ptr e);

// Shows a failure `text` the same way: a critical message box over the window of `sender`, or
// the display set through SetExceptionDisplay.
void ShowFailure(const QObject *sender, const QString &text);

// Replaces the message box with `display` (an empty function brings the box back) and returns
// the display that was set before. Tests and headless runs use it to see the text instead of
// blocking in a modal box.
using ExceptionDisplay = std::function<void(const QString &text)>;
ExceptionDisplay SetExceptionDisplay(ExceptionDisplay display);
