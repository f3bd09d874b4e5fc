#pragma once

#include <QWidget>
#include <vector>

class QButtonGroup;
class QStackedWidget;
class QToolButton;

namespace ui {

// A page control with button-style tabs that wrap into as many rows as the width needs.
// Each page is a QWidget (named by the caller); its tab button is named "<page>Tab".
class PageControl : public QWidget {
    Q_OBJECT
public:
    explicit PageControl(QWidget* parent = nullptr);

    QWidget* addPage(const QString& objectName, const QString& caption, const QIcon& icon);
    // Takes in a page built elsewhere (a form's child of this control): its tab shows the
    // page's window title and icon, and follows them when they change.
    void addPage(QWidget* page);
    QWidget* currentPage() const;
    void setCurrentPage(QWidget* page);
    QToolButton* tabButton(QWidget* page) const;
    int pageCount() const { return static_cast<int>(pages_.size()); }
    QWidget* page(int index) const { return pages_.at(static_cast<std::size_t>(index)); }

signals:
    // A page became the shown one (by a click on its tab or by setCurrentPage).
    void pageShown(QWidget* page);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void layoutTabs();

    QWidget* strip_;
    QStackedWidget* stack_;
    QButtonGroup* group_;
    std::vector<QWidget*> pages_;
    std::vector<QToolButton*> tabs_;
};

} // namespace ui
