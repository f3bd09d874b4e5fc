// The dial-up progress window on its own: its controls, and Cancel (also by Enter and
// Escape) taking down the line being dialled and closing the window.
#include "gui/AppContext.h"
#include "gui/sending/connect.h"
#include "sending/DialUp.h"
#include "sending/NetworkManagerPeer.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The order of the members matters. The dialler is built on the peer's connection and the window
// on the context, so each is created after what it uses and destroyed before it.
class ConnectWindow : public ::testing::Test {
protected:
    ConnectWindow() {
        // The context holds a plain pointer while the fixture owns the dialler; it is set before
        // the window is built from that context.
        context.dialUp = dialUp.get();
        window = std::make_unique<TForm8>(context);
    }
    template <typename T> T* control(const char* name) { return window->findChild<T*>(QLatin1String(name)); }

    testutil::NetworkManagerPeer peer;
    std::unique_ptr<sending::DialUp> dialUp = sending::networkManagerDialUp(peer.connection(), {2000, 5000, 50});
    AppContext context;
    std::unique_ptr<TForm8> window;
};

TEST_F(ConnectWindow, ShowsStateAttemptAndLastErrorInItsOwnControls) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Подключение"));
    EXPECT_EQ(control<QLabel>("pop")->text(), QStringLiteral("0"));
    window->setState(QStringLiteral("Connecting device"));
    window->setAttempt(12);
    window->setLastError(QStringLiteral("Login failed"));
    EXPECT_EQ(control<QLabel>("stat")->text(), QStringLiteral("Connecting device"));
    EXPECT_TRUE(control<QLabel>("stat")->font().bold());
    EXPECT_EQ(control<QLabel>("pop")->text(), QStringLiteral("12"));
    EXPECT_EQ(control<QLabel>("err")->text(), QStringLiteral("Login failed"));
    // The check box and the property are tested in both directions: the setter ticks the box, and
    // a click on the box is seen by the getter.
    window->setHangUpAfter(true);
    EXPECT_TRUE(control<QCheckBox>("hangup")->isChecked());
    control<QCheckBox>("hangup")->click();
    EXPECT_FALSE(window->hangUpAfter());
}

TEST_F(ConnectWindow, CancelTakesDownTheLineBeingDialledAndCloses) {
    struct Case {
        const char* how;
        int key; // 0: the button is clicked
    };
    for (const Case& c : {Case{"button", 0}, Case{"Enter", Qt::Key_Return}, Case{"Escape", Qt::Key_Escape}}) {
        SCOPED_TRACE(c.how);
        // Each pass uses a profile of its own, such as "Beeline Enter", and the dialler's entry
        // has to carry the same name to find it.
        const QString profile = peer.addProfile(QStringLiteral("Beeline ") + c.how, QStringLiteral("gsm"));
        // Held activations keep the dialling unfinished, so there is still a line to take down
        // when Cancel comes.
        peer.holdActivations(true);
        dialUp->Entry = QStringLiteral("Beeline ") + c.how;
        bool connecting = false;
        // The handler writes to a variable of this pass by reference; the next pass installs a new
        // one before dialling again.
        dialUp->setEvents(
            {{}, {}, {}, [&](int state, int, const QString&) { connecting = state == sending::DialUp::OpeningPort; }});
        dialUp->Dial();
        ASSERT_TRUE(QTest::qWaitFor([&] { return connecting; }, 5000));
        // One active connection beforehand gives meaning to the empty list expected after Cancel.
        ASSERT_EQ(peer.activeIds().size(), 1);

        window->show();
        // The spy has to exist before the key or click. Exactly one signal is allowed, so Enter
        // and Escape must not trigger Cancel twice.
        QSignalSpy cancelled(window.get(), &TForm8::cancelled);
        if (c.key)
            QTest::keyClick(window.get(), Qt::Key(c.key));
        else
            control<QPushButton>("BtnCancel")->click();
        EXPECT_EQ(cancelled.count(), 1);
        EXPECT_TRUE(peer.activeIds().isEmpty());
        EXPECT_FALSE(window->isVisible());
    }
}

} // namespace
