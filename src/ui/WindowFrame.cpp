/*
 * Gives windows their title bar buttons, a size that suits both layout and screen, and a place on
 * the screen. Sizing goes through neededSize and placing through placedInside, both working from
 * the screen's available area. When no screen is known that area is empty, and the limits and
 * moves that depend on it are skipped.
 */
#include "ui/WindowFrame.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace ui {

namespace {

// Room for a window manager's frame, which is known only once the window is mapped.
constexpr int kFrameAllowanceWidth = 16;
constexpr int kFrameAllowanceHeight = 40;

QRect availableArea(const QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// The client size, grown as far as the layout needs, and no larger than the screen leaves room for.
QSize neededSize(QWidget* window, QSize clientSize) {
    QSize size = clientSize;
    if (QLayout* layout = window->layout()) {
        // Drops the layout's cached sizes, so that the minimum reflects texts or fonts changed
        // since the last pass.
        layout->invalidate();
        size = size.expandedTo(layout->minimumSize());
    }
    // Applied after the layout's minimum, so the screen wins: an area of 1366 by 768 allows at
    // most 1350 by 728.
    if (const QRect area = availableArea(window); !area.isEmpty())
        size = size.boundedTo(QSize(area.width() - kFrameAllowanceWidth, area.height() - kFrameAllowanceHeight));
    return size;
}

} // namespace

void setFrame(QWidget* window, Frame frame, QSize clientSize) {
    // CustomizeWindowHint turns off the default title bar hints, so each wanted button has to be
    // named.
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint;
    switch (frame) {
    case Frame::FixedWithMinimise:
        flags |= Qt::WindowMinimizeButtonHint;
        break;
    case Frame::FixedSystemMenu:
        break;
    case Frame::Sizeable:
        flags |= Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint;
        break;
    case Frame::SizeableNoMinimise:
        flags |= Qt::WindowMaximizeButtonHint;
        break;
    }
    // Qt hides a window whose flags change, so a visible one must be shown again by the caller.
    window->setWindowFlags(flags);
    if (frame == Frame::FixedWithMinimise || frame == Frame::FixedSystemMenu)
        fitFixedSize(window, clientSize);
    else
        window->resize(neededSize(window, clientSize));
}

bool fitFixedSize(QWidget* window, QSize clientSize) {
    const QSize size = neededSize(window, clientSize);
    // All three sizes are compared because a window can have the right size without being fixed at
    // it. False tells the caller nothing changed.
    if (size == window->size() && window->minimumSize() == size && window->maximumSize() == size)
        return false;
    window->setFixedSize(size);
    return true;
}

namespace {

// The window's place with its frame kept inside the area: a window larger than the area keeps
// its top left corner, title bar included, on screen.
QPoint placedInside(const QRect& area, QPoint topLeft, QSize frame) {
    // QRect's right() is the last column inside, hence the + 1. In an area 1920 wide from 0, a
    // frame of 400 at 1700 moves to 1520; one of 2000 would give -80, and the outer max brings it
    // back to 0.
    topLeft.setX(std::max(area.left(), std::min(topLeft.x(), area.right() + 1 - frame.width())));
    topLeft.setY(std::max(area.top(), std::min(topLeft.y(), area.bottom() + 1 - frame.height())));
    return topLeft;
}

} // namespace

QRect frameGeometryOf(const QWidget* window) {
    // A widget has no window handle until its native window is created; until then its own frame
    // geometry is used.
    if (const QWindow* handle = window->windowHandle(); handle && window->isWindow())
        return handle->frameGeometry();
    return window->frameGeometry();
}

void centerOnScreen(QWidget* window) {
    const QRect area = availableArea(window);
    if (area.isEmpty())
        return;
    const QSize frame = frameGeometryOf(window).size();
    window->move(placedInside(area, area.center() - QPoint(frame.width() / 2, frame.height() / 2), frame));
}

void keepOnScreen(QWidget* window) {
    const QRect area = availableArea(window);
    if (area.isEmpty())
        return;
    const QRect frame = frameGeometryOf(window);
    const QPoint inside = placedInside(area, frame.topLeft(), frame.size());
    if (inside != frame.topLeft())
        window->move(inside);
}

void scaleFont(QWidget* control, double factor) {
    QFont font = control->font();
    // Scales the present size, so calls add up: 10 points by 1.5 gives 15, and a second call gives
    // 22.5.
    font.setPointSizeF(font.pointSizeF() * factor);
    control->setFont(font);
}

} // namespace ui
