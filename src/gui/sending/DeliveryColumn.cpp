/*
 * Shows delivery states beside the sent messages and narrows the archive by them. DeliveryWatch
 * reports lists of deliveries; these become marks keyed by archive record number and go to the
 * view, while the combo box's choice goes there as a set of states. The last reported list is
 * kept, so that it can be worded again without another report.
 */
#include "gui/sending/DeliveryColumn.h"

#include "gui/AppContext.h"
#include "gui/sending/ArchiveView.h"
#include "gui/sending/DeliveryWatch.h"
#include "rules/StringCatalogue.h"
#include "sending/Dispatch.h"
#include "ui/Text.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDateTime>

namespace {

using sending::MessageState;

// The list's items after "every message": the states each one shows.
const std::vector<std::pair<const char*, std::set<MessageState>>>& filterItems() {
    // The order matters: item n of the combo box is entry n - 1 here, because item 0 is "every
    // message". Both the filling and the choosing read this one list.
    static const std::vector<std::pair<const char*, std::set<MessageState>>> items = {
        {"DeliveryAccepted", {MessageState::Pending, MessageState::Processed}},
        {"StateSent", {MessageState::Sent}},
        {"StateDelivered", {MessageState::Delivered}},
        {"StateFailed", {MessageState::Failed}},
    };
    return items;
}

} // namespace

DeliveryColumn::DeliveryColumn(AppContext& context, ArchiveView& view, QBoxLayout& toolBar, QWidget* parent)
    : QObject(parent), context_(context), view_(view) {
    filter_ = new QComboBox(parent);
    filter_->setObjectName(QStringLiteral("DeliveryFilter"));
    filter_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    toolBar.addWidget(filter_);
    watch_ = new DeliveryWatch(context_, this);
    watch_->setObjectName(QStringLiteral("DeliveryWatch"));
    connect(watch_, &DeliveryWatch::deliveriesChanged, this,
            [this](const std::vector<sending::Delivery>& deliveries) { show(deliveries); });
    // activated comes only from the user's choice, so refilling the list in code does not run the
    // filter handler.
    connect(filter_, &QComboBox::activated, this, [this] { filterChange(); });
    filter_->hide();
}

void DeliveryColumn::fillFilter() {
    const StringCatalogue* texts = context_.catalogue();
    if (!texts)
        return;
    // clear() loses the choice, so it is kept across the refill. An empty combo box reports -1,
    // which becomes item 0 on the first fill.
    const int chosen = std::max(0, filter_->currentIndex());
    filter_->clear();
    filter_->addItem(ui::toQString(texts->text("DeliveryAll")));
    for (const auto& [key, states] : filterItems())
        filter_->addItem(ui::toQString(texts->text(key)));
    filter_->setCurrentIndex(chosen);
    filter_->setToolTip(ui::toQString(texts->text("DeliveryColumn")));
}

void DeliveryColumn::filterChange() {
    const int item = filter_->currentIndex();
    // With item 2 chosen the states are those of filterItems()[1], Sent. Item 0, or a switch to
    // the outbox, gives the empty set.
    view_.setDeliveryFilter(sentMessages_ && item > 0 ? filterItems()[std::size_t(item - 1)].second
                                                      : std::set<MessageState>{});
}

void DeliveryColumn::showFor(bool sentMessages) {
    sentMessages_ = sentMessages;
    const StringCatalogue* texts = context_.catalogue();
    fillFilter();
    filter_->setVisible(sentMessages);
    view_.setDeliveryColumn(sentMessages, texts ? ui::toQString(texts->text("DeliveryColumn")) : QString());
    filterChange();
    // The marks hold finished texts, so they are built again from the current catalogue. The
    // argument is shown_ itself; the assignment in show() then leaves it as it was.
    show(shown_);
}

void DeliveryColumn::setOnScreen(bool on) {
    watch_->setActive(on);
}

// "доставлено, 22.12.2026 14:05:30" beside each archived message that a phone took.
void DeliveryColumn::show(const std::vector<sending::Delivery>& deliveries) {
    // Kept before the catalogue is checked, so deliveries that arrive without texts can still be
    // shown by a later showFor().
    shown_ = deliveries;
    const StringCatalogue* texts = context_.catalogue();
    if (!texts)
        return;
    std::map<int, ArchiveView::DeliveryMark> marks;
    for (const sending::Delivery& d : deliveries) {
        if (!d.archiveRecno || !d.state)
            continue;
        ArchiveView::DeliveryMark mark;
        mark.state = *d.state;
        mark.number = d.number;
        mark.time = d.time;
        const std::string state = texts->text((std::string("State") + sending::messageStateName(*d.state)).c_str());
        const QString when = QDateTime::fromSecsSinceEpoch(d.time).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        mark.text = ui::toQString(sending::fillIn(texts->text("DeliveryAt"), {state, ui::toCp1251(when)}));
        // Two deliveries with the same record number leave one mark, that of the later one in the
        // list.
        marks[static_cast<int>(d.archiveRecno)] = std::move(mark);
    }
    view_.setDeliveries(std::move(marks));
}
