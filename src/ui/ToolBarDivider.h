#pragma once

#include <QWidget>

class QStyleOption;

namespace ui {

// The visible line between groups of tool bar buttons, drawn as the style draws a tool bar
// separator. A form places it among the buttons, where a separator action could not stand.
class ToolBarDivider : public QWidget {
    Q_OBJECT
public:
    explicit ToolBarDivider(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void initStyleOption(QStyleOption* option) const;
};

} // namespace ui
