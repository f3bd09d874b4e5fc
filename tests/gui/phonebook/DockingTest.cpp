// The names window beside the main window under a real window manager, whose frames are known
// only once the windows are mapped.
#include "gui/phonebook/PhoneBookFixture.h"

#include "gui/main/main.h"
#include "gui/phonebook/addr.h"

#include <QTest>
#include <QToolButton>

namespace {

class Docking : public PhoneBookFixture {};

TEST_F(Docking, TheNamesWindowStandsBesideTheMainWindowWithItsWholeCaption) {
    seedGroups({"Work"});
    ASSERT_TRUE(start());
    QWidget* main = context.form1;
    QWidget* names = context.form7;
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    main->findChild<QToolButton*>(QStringLiteral("btnaddr"))->click();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(names));
    // A real frame with its caption above the client area: the window manager framed the window.
    EXPECT_TRUE(QTest::qWaitFor([&] { return names->geometry().top() > names->frameGeometry().top(); }, 10000));
    auto docked = [&] {
        const QRect m = main->frameGeometry();
        const QRect n = names->frameGeometry();
        return n.left() == m.left() + m.width() && n.top() == m.top() && n.height() == m.height();
    };
    EXPECT_TRUE(QTest::qWaitFor(docked, 10000))
        << "main " << main->frameGeometry().x() << "," << main->frameGeometry().y() << " "
        << main->frameGeometry().width() << "x" << main->frameGeometry().height() << "; names "
        << names->frameGeometry().x() << "," << names->frameGeometry().y() << " " << names->frameGeometry().width()
        << "x" << names->frameGeometry().height();

    main->move(main->x() + 50, main->y() + 40);
    EXPECT_TRUE(QTest::qWaitFor(docked, 10000));
}

} // namespace
