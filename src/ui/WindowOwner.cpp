#include "ui/WindowOwner.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace ui {

namespace {

// Hands the window's native handle its owner just before each mapping: the show event comes
// after the handle exists and before the window is mapped, and the platform reads the owner
// when it maps the window.
class OwnerLink : public QObject {
public:
    OwnerLink(QWidget* window, QWidget* owner) : QObject(window), owner_(owner) { window->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && owner_) {
            auto* window = static_cast<QWidget*>(watched);
            QWidget* owner = owner_->window();
            if (!owner->windowHandle())
                owner->winId();
            if (QWindow* handle = window->windowHandle(); handle && handle->transientParent() != owner->windowHandle())
                handle->setTransientParent(owner->windowHandle());
        }
        return false;
    }

    QWidget* owner() const { return owner_; }

private:
    QPointer<QWidget> owner_;
};

} // namespace

void setOwner(QWidget* window, QWidget* owner) {
    if (!window || !owner || window == owner)
        return;
    // X11 names the owner only of dialog-type windows; the frame's hints stay as they were set.
    const Qt::WindowFlags hints = window->windowFlags() & ~Qt::WindowType_Mask;
    if (window->windowType() != Qt::Dialog) {
        const bool visible = window->isVisible();
        window->setWindowFlags(Qt::Dialog | hints);
        if (visible)
            window->show();
    }
    new OwnerLink(window, owner);
}

QWidget* ownerOf(const QWidget* window) {
    if (!window)
        return nullptr;
    QWidget* owner = nullptr; // the last one given
    for (const QObject* child : window->children())
        if (const auto* link = dynamic_cast<const OwnerLink*>(child))
            owner = link->owner();
    return owner;
}

bool becameActive(const QWidget* window, const QEvent* event) {
    return event->type() == QEvent::ActivationChange && QApplication::activeWindow() == window;
}

} // namespace ui
