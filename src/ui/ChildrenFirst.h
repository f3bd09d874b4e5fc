#pragma once

#include <QObject>
#include <QPointer>
#include <vector>

namespace ui {

// Deletes a window's child objects while the window is still whole. A window declares one of these as its
// last member: members go in reverse order, so its grids, lists and memos go before the window's own
// members (its form, its state), and nothing they do while they go (an event to the window's filter, a
// signal to one of its slots) reaches a window that is half gone; QWidget's own clean-up would come only
// after the members.
class ChildrenFirst {
public:
    explicit ChildrenFirst(QObject* owner) : owner_(owner) {}
    ~ChildrenFirst() {
        // The window is going: what its children still do while they go (events, signals) no longer
        // reaches it.
        for (QObject* descendant : owner_->findChildren<QObject*>()) {
            descendant->removeEventFilter(owner_);
            QObject::disconnect(descendant, nullptr, owner_, nullptr);
        }
        std::vector<QPointer<QObject>> children;
        for (QObject* child : owner_->children())
            children.emplace_back(child);
        for (const QPointer<QObject>& child : children)
            delete child.data();
    }
    ChildrenFirst(const ChildrenFirst&) = delete;
    ChildrenFirst& operator=(const ChildrenFirst&) = delete;

private:
    QObject* owner_;
};

} // namespace ui
