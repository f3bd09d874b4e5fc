#include "ui/WindowFrame.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>

namespace ui {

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
    QSize size = clientSize;
    if (QLayout* layout = window->layout())
        size = size.expandedTo(layout->minimumSize());
    if (frame == Frame::FixedWithMinimise || frame == Frame::FixedSystemMenu)
        window->setFixedSize(size);
    else
        window->resize(size);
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
