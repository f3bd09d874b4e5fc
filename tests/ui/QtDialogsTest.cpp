// The real input box and window placement at the platform font, offscreen.
#include "ui/QtDialogs.h"
#include "ui/WindowFrame.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QScreen>
#include <QTest>

namespace {

TEST(QtDialogs, TheInputBoxIsWideEnoughForItsTitleAndPrompt) {
    QApplication::setApplicationName(QStringLiteral("Quillpost"));
    const QString title = QString::fromUtf8("Количество принимаемых символов");
    const QString prompt = QString::fromUtf8("Введите количество символов кириллицы");
    const auto dialog = ui::makeInputDialog(nullptr, title, prompt, QStringLiteral("70"));
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    QFont bold = dialog->font();
    bold.setBold(true);
    EXPECT_GT(dialog->width(), QFontMetrics(bold).horizontalAdvance(title + QString::fromUtf8(" — Quillpost")));
    const QLabel* label = dialog->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), prompt);
    EXPECT_GE(label->width(), label->sizeHint().width()) << "the prompt is not cut";
    EXPECT_EQ(dialog->textValue(), QStringLiteral("70"));
}

// Windows placed from the available area: centred when they fit, with their top left corner on
// screen when they do not, and moved back the least when they stand partly outside.
TEST(WindowPlacement, AWindowNeverStandsPartlyOffTheAvailableArea) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* name;
        QSize size;
        bool centre;
        QPoint from;   // for keepOnScreen
        QPoint wanted; // the frame's top left
    };
    const Case cases[] = {
        {"centred", {300, 200}, true, {}, area.center() - QPoint(150, 100) + QPoint(1, 1)},
        {"wider than the screen", {area.width() + 200, 200}, true, {}, {area.left(), area.center().y() - 99}},
        {"off to the bottom right",
         {300, 200},
         false,
         area.bottomRight() - QPoint(100, 50),
         area.bottomRight() - QPoint(299, 199)},
        {"off to the top left", {300, 200}, false, area.topLeft() - QPoint(40, 30), area.topLeft()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.setFixedSize(c.size);
        window.move(c.from);
        if (c.centre)
            ui::centerOnScreen(&window);
        else
            ui::keepOnScreen(&window);
        const QPoint at = window.frameGeometry().topLeft();
        EXPECT_NEAR(at.x(), c.wanted.x(), 1);
        EXPECT_NEAR(at.y(), c.wanted.y(), 1);
    }
}

} // namespace
