// The main window and the limits box on a real X server with a window manager and the DejaVu
// fonts, at the screen size and scale the ctest entry chooses.
#include "gui/main/ProgramFixture.h"

#include "gui/main/main.h"
#include "rules/StringCatalogue.h"
#include "ui/QtDialogs.h"
#include "ui/Text.h"

#include <QApplication>
#include <QInputDialog>
#include <QScreen>
#include <QTest>

namespace {

class ScreenFit : public ProgramFixture {};

std::string frameText(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// Framed by the window manager: the caption stands above the client area.
bool framed(QWidget* window) {
    return QTest::qWaitFor([&] { return window->geometry().top() > window->frameGeometry().top(); }, 10000);
}

TEST_F(ScreenFit, TheMainWindowAndTheLimitsBoxStandWhollyOnScreen) {
    QApplication::setApplicationName(QStringLiteral("Quillpost"));
    ASSERT_TRUE(start());
    QWidget* main = context.form1;
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    ASSERT_TRUE(framed(main));
    const QRect area = main->screen()->availableGeometry();
    EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(main->frameGeometry()); }, 5000))
        << "window " << frameText(main->frameGeometry()) << " on " << frameText(area);

    const StringCatalogue texts;
    const QString title = ui::toQString(texts.text("KolSymb"));
    const auto box = ui::makeInputDialog(main, title, ui::toQString(texts.text("CountCyr")), QStringLiteral("70"));
    box->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
    ASSERT_TRUE(framed(box.get()));
    EXPECT_GT(box->width(), box->fontMetrics().horizontalAdvance(title + QString::fromUtf8(" — Quillpost")));
    EXPECT_TRUE(area.contains(box->frameGeometry())) << frameText(box->frameGeometry());
}

} // namespace
