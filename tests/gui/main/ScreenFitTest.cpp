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
#include <QWindow>

namespace {

class ScreenFit : public ProgramFixture {};

std::string frameText(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// The frame as the window manager reports it now. The widget's own frameGeometry() keeps the
// margins it last read until the window moves, and the frame may come after that.
QRect frameOf(QWidget* window) {
    return window->windowHandle()->frameGeometry();
}

// How long an event of the window manager is waited for at most; under load it may take seconds.
constexpr int kWait = 30000;

// Framed by the window manager: the caption stands above the client area.
bool framed(QWidget* window) {
    return QTest::qWaitFor([&] { return window->windowHandle()->frameMargins().top() > 0; }, kWait);
}

TEST_F(ScreenFit, TheMainWindowAndTheLimitsBoxStandWhollyOnScreen) {
    QApplication::setApplicationName(QStringLiteral("Quillpost"));
    ASSERT_TRUE(start());
    QWidget* main = context.form1;
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main, kWait));
    ASSERT_TRUE(framed(main));
    const QRect area = main->screen()->availableGeometry();
    EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(frameOf(main)); }, kWait))
        << "window " << frameText(frameOf(main)) << " on " << frameText(area);

    const StringCatalogue texts;
    const QString title = ui::toQString(texts.text("KolSymb"));
    const auto box = ui::makeInputDialog(main, title, ui::toQString(texts.text("CountCyr")), QStringLiteral("70"));
    box->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get(), kWait));
    ASSERT_TRUE(framed(box.get()));
    EXPECT_GT(box->width(), box->fontMetrics().horizontalAdvance(title + QString::fromUtf8(" — Quillpost")));
    // The window manager may still place the box after it framed it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(frameOf(box.get())); }, kWait))
        << frameText(frameOf(box.get()));
}

} // namespace
