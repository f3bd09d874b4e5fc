/*
 * Builds a tab strip above a stack of pages and keeps the two in step. Page i, its tab and its
 * button group id share one index, and since pages are only ever appended, an index stays valid. A
 * click on a tab and a direct call both go through setCurrentPage, which emits pageShown on a real
 * change. Title and icon changes reach the tabs through an event filter, and whatever can alter a
 * tab's size or the width ends in layoutTabs.
 */
#include "ui/PageControl.h"

#include <QButtonGroup>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace ui {

PageControl::PageControl(QWidget* parent)
    : QWidget(parent), strip_(new QWidget(this)), stack_(new QStackedWidget(this)), group_(new QButtonGroup(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    layout->addWidget(strip_);
    layout->addWidget(stack_, 1);
    group_->setExclusive(true);
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) { setCurrentPage(pages_.at(std::size_t(id))); });
}

QWidget* PageControl::addPage(const QString& objectName, const QString& caption, const QIcon& icon) {
    auto* page = new QWidget(stack_);
    page->setObjectName(objectName);
    page->setWindowTitle(caption);
    page->setWindowIcon(icon);
    // The overload reads the caption and icon back from the page, so both must be set before this
    // call.
    addPage(page);
    return page;
}

void PageControl::addPage(QWidget* page) {
    auto* tab = new QToolButton(strip_);
    tab->setObjectName(page->objectName() + QStringLiteral("Tab"));
    const QString caption = page->windowTitle();
    const QIcon icon = page->windowIcon();
    tab->setText(caption);
    tab->setIcon(icon);
    tab->setIconSize(QSize(16, 16));
    tab->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tab->setCheckable(true);
    tab->setAutoRaise(false);
    // The id is the index the page is about to get, so this must run before the push_back: the
    // third page finds two stored and gets id 2.
    group_->addButton(tab, static_cast<int>(pages_.size()));
    stack_->addWidget(page);
    pages_.push_back(page);
    tabs_.push_back(tab);
    // The stack shows its first page by itself, so only the tab needs checking, and pageShown is
    // not emitted for it.
    if (pages_.size() == 1)
        tab->setChecked(true);
    // The tabs come first in the Tab order, before the controls of any page, also when the
    // pages were built before their tabs. Qt orders only focusable widgets, hence the strip's
    // passing focus policy.
    QWidget* before = tabs_.size() == 1 ? strip_ : tabs_[tabs_.size() - 2];
    const Qt::FocusPolicy policy = before->focusPolicy();
    before->setFocusPolicy(Qt::TabFocus);
    QWidget::setTabOrder(before, tab);
    before->setFocusPolicy(policy);
    page->installEventFilter(this);
    layoutTabs();
}

bool PageControl::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::WindowTitleChange || event->type() == QEvent::WindowIconChange) {
        // The cast holds because addPage installs this filter on pages only.
        auto* page = static_cast<QWidget*>(watched);
        if (QToolButton* tab = tabButton(page)) {
            tab->setText(page->windowTitle());
            tab->setIcon(page->windowIcon());
            layoutTabs();
        }
    }
    return QWidget::eventFilter(watched, event);
}

QWidget* PageControl::currentPage() const {
    return stack_->currentWidget();
}

void PageControl::setCurrentPage(QWidget* page) {
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        if (pages_[i] != page)
            continue;
        // Checking a button in code does not emit idClicked, so this does not call back into
        // setCurrentPage. A page that was never added matches nothing and changes nothing.
        tabs_[i]->setChecked(true);
        if (stack_->currentWidget() != page) {
            stack_->setCurrentWidget(page);
            emit pageShown(page);
        }
        return;
    }
}

QToolButton* PageControl::tabButton(QWidget* page) const {
    for (std::size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i] == page)
            return tabs_[i];
    return nullptr;
}

void PageControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutTabs();
}

void PageControl::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    layoutTabs();
}

// Tabs flow left to right and wrap; the strip is as high as its rows.
void PageControl::layoutTabs() {
    const int width = std::max(1, this->width());
    int x = 0;
    int y = 0;
    int rowHeight = 0;
    for (QToolButton* tab : tabs_) {
        const QSize size = tab->sizeHint();
        // With a width of 200 and tabs of 90, the third would end at 270 and so starts a new row.
        // The x > 0 test lets a tab wider than the control stay on its row instead of leaving an
        // empty one above it.
        if (x > 0 && x + size.width() > width) {
            x = 0;
            y += rowHeight;
            rowHeight = 0;
        }
        tab->setGeometry(x, y, size.width(), size.height());
        x += size.width();
        rowHeight = std::max(rowHeight, size.height());
    }
    strip_->setFixedHeight(y + rowHeight);
}

} // namespace ui
