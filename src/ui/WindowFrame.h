#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace ui {

enum class Frame {
    FixedWithMinimise, // single border, system menu and minimise button, no resizing
    FixedSystemMenu,   // fixed size, close box only
    Sizeable,          // resizable, with maximise box
    SizeableNoMinimise,
};

// Sets the window's frame and its client size; a fixed window grows only as far as its
// layout needs so that no text is clipped by the platform's font.
void setFrame(QWidget* window, Frame frame, QSize clientSize);

// The size part of setFrame for a fixed window whose layout's needs changed: the client size,
// grown as far as the layout needs. Returns whether the size changed.
bool fitFixedSize(QWidget* window, QSize clientSize);

// The window's frame as the window manager reports it now. QWidget::frameGeometry() keeps the
// margins it last read until the window moves, and a window manager may frame it after that.
QRect frameGeometryOf(const QWidget* window);

// Centres the window, frame included, in the screen's available area; a window that does not
// fit keeps its title bar on screen.
void centerOnScreen(QWidget* window);
// Moves the window the least it must so that its frame lies in the available area.
void keepOnScreen(QWidget* window);

// Makes a control's type the given factor larger than what it has now; forms give large
// captions this way, relative to the user's font.
void scaleFont(QWidget* control, double factor);

} // namespace ui
