/*
 * Lets the current style size and paint the divider, with one style option setup shared by both so
 * that they agree on orientation.
 */
#include "ui/ToolBarDivider.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QToolBar>

namespace ui {

ToolBarDivider::ToolBarDivider(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
}

void ToolBarDivider::initStyleOption(QStyleOption* option) const {
    option->initFrom(this);
    // Outside a tool bar the divider counts as horizontal.
    const auto* bar = qobject_cast<const QToolBar*>(parentWidget());
    if (!bar || bar->orientation() == Qt::Horizontal)
        option->state |= QStyle::State_Horizontal;
}

QSize ToolBarDivider::sizeHint() const {
    QStyleOption option;
    initStyleOption(&option);
    const int extent = style()->pixelMetric(QStyle::PM_ToolBarSeparatorExtent, &option, parentWidget());
    // The extent serves both ways, so the hint holds for either orientation; the Minimum policy
    // lets the layout stretch it.
    return {extent, extent};
}

void ToolBarDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOption option;
    initStyleOption(&option);
    style()->drawPrimitive(QStyle::PE_IndicatorToolBarSeparator, &option, &painter, parentWidget());
}

} // namespace ui
