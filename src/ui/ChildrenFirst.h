#pragma once

#include <QObject>
#include <QPointer>
#include <vector>

namespace ui {

// Deletes a window's child objects when it is itself destroyed. A window that owns the tables its grids,
// texts and memo show declares one of these after the tables: members go in reverse order, so the views
// (which unsubscribe from their tables as they go) are gone before the tables, also when the window's
// constructor throws part-way, where QWidget's own clean-up would come only after the tables.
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
