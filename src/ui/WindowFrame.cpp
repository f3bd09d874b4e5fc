#include "ui/WindowFrame.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace ui {

namespace {

QSize neededSize(QWidget* window, QSize clientSize) {
    QLayout* layout = window->layout();
    if (!layout)
        return clientSize;
    layout->invalidate();
    return clientSize.expandedTo(layout->minimumSize());
}

} // namespace

void setFrame(QWidget* window, Frame frame, QSize clientSize) {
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
    window->setWindowFlags(flags);
    if (frame == Frame::FixedWithMinimise || frame == Frame::FixedSystemMenu)
        fitFixedSize(window, clientSize);
    else
        window->resize(neededSize(window, clientSize));
}

bool fitFixedSize(QWidget* window, QSize clientSize) {
    const QSize size = neededSize(window, clientSize);
    if (size == window->size() && window->minimumSize() == size && window->maximumSize() == size)
        return false;
    window->setFixedSize(size);
    return true;
}

namespace {

QRect availableArea(const QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// The window's place with its frame kept inside the area: a window larger than the area keeps
// its top left corner, title bar included, on screen.
QPoint placedInside(const QRect& area, QPoint topLeft, QSize frame) {
    topLeft.setX(std::max(area.left(), std::min(topLeft.x(), area.right() + 1 - frame.width())));
    topLeft.setY(std::max(area.top(), std::min(topLeft.y(), area.bottom() + 1 - frame.height())));
    return topLeft;
}

} // namespace

QRect frameGeometryOf(const QWidget* window) {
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
    font.setPointSizeF(font.pointSizeF() * factor);
    control->setFont(font);
}

} // namespace ui
