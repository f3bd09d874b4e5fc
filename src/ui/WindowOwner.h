#pragma once

class QEvent;
class QWidget;

namespace ui {

// Makes a secondary window belong to its owner for the window manager: the window stays in front
// of its owner, is placed over it and goes with it, so that a click on a window that a dialog
// blocks does not bury the dialog. The window keeps its own lifetime and its frame's buttons;
// the owner is looked up again at every show, so it may be shown for the first time later.
void setOwner(QWidget* window, QWidget* owner);

// The window's owner as setOwner() gave it; none when it was given none, or is gone.
QWidget* ownerOf(const QWidget* window);

// Whether an activation change made this window the active one. QWidget::isActiveWindow() also
// holds for an owned window while its owner is active, so it cannot tell which of them was activated.
bool becameActive(const QWidget* window, const QEvent* event);

} // namespace ui
