#include "ui/WindowFrame.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>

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

void centerOnScreen(QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

void scaleFont(QWidget* control, double factor) {
    QFont font = control->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    control->setFont(font);
}

} // namespace ui
