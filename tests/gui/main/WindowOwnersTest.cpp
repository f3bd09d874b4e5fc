// Every window on a real X server with a window manager (openbox): each one stands wholly on the
// available screen when it opens, and every window but the main one names its owner to the window
// manager, so that a click on the owner does not bury it.
#include "gui/main/ProgramFixture.h"

#include "gui/help/help.h"
#include "gui/main/Strings.h"
#include "gui/main/main.h"
#include "gui/operators/editoper.h"
#include "gui/operators/oper.h"
#include "gui/phonebook/addr.h"
#include "gui/phonebook/edit.h"
#include "gui/phonebook/phone.h"
#include "gui/sending/ArchiveWindow.h"
#include "gui/sending/connect.h"
#include "gui/settings/SmtpPicker.h"

#include <QApplication>
#include <QIcon>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QWindow>

namespace {

std::string frameText(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// What xprop reads of a window's property (or of the root window's, for id 0).
QString xprop(WId id, const char* property) {
    QProcess p;
    QStringList args = id ? QStringList{QStringLiteral("-id"), QString::number(id)} : QStringList{"-root"};
    p.start(QStringLiteral("xprop"), args << QString::fromLatin1(property));
    if (!p.waitForFinished(10000))
        return {};
    return QString::fromLatin1(p.readAllStandardOutput());
}

// The window ids a property lists ("… # 0x1a00005, 0x1a00012").
std::vector<WId> windowIds(const QString& text) {
    std::vector<WId> ids;
    const QRegularExpression hex(QStringLiteral("0x[0-9a-fA-F]+"));
    for (auto it = hex.globalMatch(text); it.hasNext();)
        ids.push_back(it.next().captured(0).toULongLong(nullptr, 16));
    return ids;
}

// The X window the window manager framed the client in: the frame's margins exist once it did.
bool framed(QWidget* window) {
    return QTest::qWaitFor([&] { return window->windowHandle()->frameMargins().top() > 0; }, 10000);
}

class WindowOwners : public ProgramFixture {
protected:
    void SetUp() override {
        Program::setUpApplication();
        // A desktop whose icon theme has none of the tool-bar icons.
        if (std::getenv("QP_NO_ICON_THEME"))
            QIcon::setThemeName(QStringLiteral("no-such-theme"));
        ASSERT_TRUE(start());
        main = context.form1;
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
        ASSERT_TRUE(framed(main));
    }
    TForm1* main = nullptr;
};

TEST_F(WindowOwners, EveryWindowOpensOnScreenAndNamesItsOwner) {
    EXPECT_TRUE(xprop(main->winId(), "_NET_WM_ICON").contains(QLatin1Char('='))) << "the main window has an icon";
    const QRect area = main->screen()->availableGeometry();
    const std::pair<QWidget*, QWidget*> owned[] = {
        {context.form2, main},           {context.form3, context.form2}, {context.form4, main}, {context.form5, main},
        {context.form6, main},           {context.form7, main},          {context.form8, main}, {context.form9, main},
        {context.form10, context.form9}, {context.form11, main},
    };
    for (const auto& [window, owner] : owned) {
        SCOPED_TRACE(window->objectName().toStdString());
        if (!owner->isVisible()) {
            owner->show();
            ASSERT_TRUE(framed(owner));
        }
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(framed(window));
        const QRect frame = window->windowHandle()->frameGeometry();
        EXPECT_TRUE(area.contains(frame)) << "window " << frameText(frame) << " on " << frameText(area);
        EXPECT_EQ(windowIds(xprop(window->winId(), "WM_TRANSIENT_FOR")), std::vector<WId>{owner->winId()})
            << xprop(window->winId(), "WM_TRANSIENT_FOR").toStdString();
        // The title is the window's own, with nothing added (it was clipped with " — Quillpost").
        EXPECT_FALSE(xprop(window->winId(), "_NET_WM_NAME").contains(QStringLiteral(" Quillpost\"")))
            << xprop(window->winId(), "_NET_WM_NAME").toStdString();
        window->hide();
        if (owner != main)
            owner->hide();
    }
}

// The contact dialog stays in front of the phone book it blocks when the phone book is activated.
TEST_F(WindowOwners, ADialogStaysAboveTheWindowItBlocks) {
    QWidget* book = context.form2;
    QWidget* dialog = context.form3;
    book->show();
    ASSERT_TRUE(framed(book));
    dialog->show();
    ASSERT_TRUE(framed(dialog));
    const WId bookId = book->winId(), dialogId = dialog->winId();
    const auto active = [](WId id) {
        return QTest::qWaitFor([id] { return windowIds(xprop(0, "_NET_ACTIVE_WINDOW")) == std::vector<WId>{id}; },
                               10000);
    };
    const auto stackedAbove = [&] {
        const std::vector<WId> stack = windowIds(xprop(0, "_NET_CLIENT_LIST_STACKING"));
        const auto b = std::find(stack.begin(), stack.end(), bookId);
        const auto d = std::find(stack.begin(), stack.end(), dialogId);
        return b != stack.end() && d != stack.end() && d > b;
    };
    dialog->activateWindow();
    ASSERT_TRUE(active(dialogId));
    EXPECT_TRUE(stackedAbove());

    // As a click on it does, the window manager is asked to raise the phone book; a move asked for
    // after it comes back once the window manager has dealt with both.
    book->raise();
    const int left = book->windowHandle()->geometry().x();
    book->move(book->pos() + QPoint(10, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return book->windowHandle()->geometry().x() == left + 10; }, 10000));
    EXPECT_TRUE(stackedAbove()) << xprop(0, "_NET_CLIENT_LIST_STACKING").toStdString();
}

} // namespace
