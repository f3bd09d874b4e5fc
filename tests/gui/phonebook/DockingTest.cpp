// The names window beside the main window under a real window manager, whose frames are known
// only once the windows are mapped.
#include "gui/phonebook/PhoneBookFixture.h"

#include "gui/main/main.h"
#include "gui/phonebook/addr.h"

#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <string>

namespace {

class Docking : public PhoneBookFixture {};

// How long an event of the window manager is waited for at most; under load it may take seconds.
constexpr int kWait = 30000;

TEST_F(Docking, TheNamesWindowStandsBesideTheMainWindowWithItsWholeCaption) {
    seedGroups({"Work"});
    ASSERT_TRUE(start());
    QWidget* main = context.form1;
    QWidget* names = context.form7;
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main, kWait));
    main->findChild<QToolButton*>(QStringLiteral("btnaddr"))->click();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(names, kWait));
    // A real frame with its caption above the client area: the window manager framed the window.
    // The frames are those the window manager reports now, which the widgets learn only later.
    auto frame = [](QWidget* w) { return w->windowHandle()->frameGeometry(); };
    auto text = [](const QRect& r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return names->windowHandle()->frameMargins().top() > 0; }, kWait));
    auto docked = [&] {
        const QRect m = frame(main);
        const QRect n = frame(names);
        return n.left() == m.left() + m.width() && n.top() == m.top() && n.height() == m.height();
    };
    EXPECT_TRUE(QTest::qWaitFor(docked, kWait)) << "main " << text(frame(main)) << "; names " << text(frame(names));

    main->move(main->x() + 50, main->y() + 40);
    EXPECT_TRUE(QTest::qWaitFor(docked, kWait));
}

} // namespace
