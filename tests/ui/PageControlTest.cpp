// Pages built by a form before the control knew them: the tabs take their titles and icons,
// follow later changes (a language file renames a page), and come first in the Tab order.
#include "ui/PageControl.h"

#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

QIcon plainIcon(Qt::GlobalColor color) {
    QPixmap picture(16, 16);
    picture.fill(color);
    return QIcon(picture);
}

TEST(PageControlTest, AdoptedPagesShowTheirTitlesAndFollowChanges) {
    QWidget window;
    auto* pages = new ui::PageControl(&window);
    (new QVBoxLayout(&window))->addWidget(pages);
    QWidget* built[2];
    for (int i = 0; i < 2; ++i) {
        built[i] = new QWidget(pages);
        built[i]->setObjectName(QStringLiteral("Page%1").arg(i));
        built[i]->setWindowTitle(QStringLiteral("Title %1").arg(i));
        built[i]->setWindowIcon(plainIcon(Qt::red));
        new QLineEdit(built[i]); // a control built before any tab exists
    }
    for (QWidget* page : built)
        pages->addPage(page);

    ASSERT_EQ(pages->pageCount(), 2);
    QToolButton* second = pages->tabButton(built[1]);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->objectName(), "Page1Tab");
    EXPECT_EQ(second->text(), "Title 1");
    EXPECT_FALSE(second->icon().isNull());
    EXPECT_EQ(pages->currentPage(), built[0]);

    built[1]->setWindowTitle(QStringLiteral("Renamed"));
    EXPECT_EQ(second->text(), "Renamed");

    // The first stop of the Tab key is the first tab, not a control of the first page.
    QWidget* stop = pages->nextInFocusChain();
    while (stop != pages && !(stop->focusPolicy() & Qt::TabFocus))
        stop = stop->nextInFocusChain();
    EXPECT_EQ(stop, pages->tabButton(built[0]));
}

} // namespace
