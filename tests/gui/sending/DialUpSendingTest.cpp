// Dialling before sending and hanging up after it: the main window with a real SMTP server
// and a NetworkManager double on a private bus, driven as a user would.
#include "gui/main/SendingFixture.h"
#include "gui/sending/connect.h"
#include "rules/StringCatalogue.h"
#include "sending/DialUp.h"
#include "sending/NetworkManagerPeer.h"
#include "ui/Text.h"
#include "util/Controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <functional>

namespace {

using Kind = ui::ScriptedDialogs::Kind;
using testutil::Activation;

// Sends queued messages over a dialled line and checks what the dial-up service double, the SMTP
// peer, the progress window (form8) and the outbox are left with. The fixture owns the dial-up
// object and lends it to the context before startWith(), so the program has it from its start.
// Queueing a message only prepares a run; send() starts it and does not return until the run is
// over. Whatever must happen during dialling is therefore armed with whenReady() before send() and
// runs from the event loop inside it.
class DialUpSending : public SendingFixture {
protected:
    // The program with a "Beeline" profile listed, "Подключаться" chosen and one message queued.
    void startDialling() {
        // The last two arguments are the login and password stored in the entry, which the
        // own-login test later reads back through credentials(). The profile is added before
        // startWith(), so it is there when entry 0 is picked below.
        beeline = nm.addProfile(QStringLiteral("Beeline"), QStringLiteral("gsm"), "beeline", "old");
        context.dialUp = dialUp.get();
        startWith();
        control<QRadioButton>("connect")->click();
        control<QComboBox>("entries")->setCurrentIndex(0);
        queue("1111111", "UMC   050", "first");
    }

    // The run itself goes in the background: wait for its end.
    void send() { sendAll(); }

    // Runs action from the event loop once ready() holds, while a sending waits for its line.
    void whenReady(std::function<bool()> ready, std::function<void()> action) {
        // The timer belongs to the main window and is also the context of the connection, so a
        // condition that never comes true leaves nothing running once the window is destroyed.
        auto* poll = new QTimer(w);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, ready, action] {
            if (!ready())
                return;
            // Stopped before the action runs, since an action may send again and spin the event
            // loop; a live timer could then start the same action a second time. The timer is
            // deleted later, not here, because this lambda is being called from its own signal.
            poll->stop();
            poll->deleteLater();
            action();
        });
        poll->start(10);
    }

    QString progressText(const char* name) { return testutil::control<QLabel>(context.form8, name)->text(); }
    bool seen(const std::string& status) const {
        return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
    }
    QString catalogueText(const char* key) const { return ui::toQString(context.catalogue()->text(key)); }

    testutil::NetworkManagerPeer nm;
    // Declared after nm because it is built from nm's connection; members are destroyed in reverse
    // order, so the dial-up object goes before the double it talks to.
    std::unique_ptr<sending::DialUp> dialUp = sending::networkManagerDialUp(nm.connection(), {2000, 5000, 50});
    QString beeline;
};

// One activation is made to fail with reason 10, so the run needs two: "pop" ends at 2, while
// "err" still holds the text of the first failure after the second attempt has gone through. The
// labels can be read although the progress window is hidden by then.
TEST_F(DialUpSending, AFailedFirstAttemptIsFollowedByASecondThatGoesThrough) {
    startDialling();
    control<QCheckBox>("hangup")->setChecked(false);
    nm.failNextActivations(1, 10);
    send();

    EXPECT_EQ(nm.activations().size(), 2u);
    EXPECT_EQ(progressText("pop"), QStringLiteral("2"));
    EXPECT_EQ(progressText("err"), catalogueText("DialUpReason10")); // the login was refused
    EXPECT_TRUE(seen("Error"));
    EXPECT_TRUE(seen("Connecting"));
    EXPECT_EQ(peer->messages().size(), 1u);
    EXPECT_EQ(outboxCount(), 0);
    // Hanging up was not chosen: the line stays and the status bar says so.
    EXPECT_EQ(nm.activeIds(), QStringList{"Beeline"});
    EXPECT_EQ(QString::fromStdString(w->panel(2)), QStringLiteral("On Line"));
    EXPECT_FALSE(context.form8->isVisible());
    EXPECT_TRUE(w->isEnabled());
}

TEST_F(DialUpSending, HangingUpAfterSendingTakesTheLineDown) {
    startDialling();
    control<QCheckBox>("hangup")->setChecked(true);
    send();
    EXPECT_EQ(peer->messages().size(), 1u);
    // The label keeps the last status written to it, so it can still be checked after the run has
    // ended.
    EXPECT_EQ(progressText("stat"), QStringLiteral("Disconnecting..."));
    EXPECT_TRUE(nm.activeIds().isEmpty());
    EXPECT_NE(QString::fromStdString(w->panel(2)), QStringLiteral("On Line"));
}

// Sets up by hand what startDialling() does, because the peer needs "--drop-in-data" and that is
// passed through startWith(). Hanging up is chosen, yet the line stays up: a run that breaks off
// does not reach the hang-up, and the message stays in the outbox.
TEST_F(DialUpSending, ARunThatFailsHalfWayKeepsTheLineAndGivesTheWindowBack) {
    beeline = nm.addProfile(QStringLiteral("Beeline"), QStringLiteral("gsm"));
    context.dialUp = dialUp.get();
    startWith({"--drop-in-data"});
    control<QRadioButton>("connect")->click();
    control<QComboBox>("entries")->setCurrentIndex(0);
    control<QCheckBox>("hangup")->setChecked(true);
    queue("1111111", "UMC   050", "first");
    dialogs.expect(Kind::Error); // the broken line
    send();
    EXPECT_EQ(outboxCount(), 1);
    EXPECT_EQ(nm.activeIds(), QStringList{"Beeline"});
    EXPECT_FALSE(context.form8->isVisible());
    EXPECT_TRUE(w->isEnabled());
}

TEST_F(DialUpSending, CancelGivesUpKeepsTheMessagesAndGivesTheWindowBack) {
    startDialling();
    nm.holdActivations(true);
    // A held activation already counts among the active ids, so this waits until the dial has been
    // asked for and is still pending. Cancel must take that pending line down as well, which the
    // empty id list after send() shows.
    whenReady([this] { return context.form8->isVisible() && !nm.activeIds().isEmpty(); },
              [this] {
                  EXPECT_FALSE(w->isEnabled());
                  testutil::control<QPushButton>(context.form8, "BtnCancel")->click();
              });
    send();

    EXPECT_TRUE(nm.activeIds().isEmpty());
    EXPECT_FALSE(context.form8->isVisible());
    EXPECT_TRUE(w->isEnabled());
    EXPECT_EQ(w->panel(0), context.catalogue()->text("notsent"));
    EXPECT_EQ(peer->connections(), 0);
    EXPECT_EQ(outboxCount(), 1);
}

// Closing the main window ends the wait just as Cancel does: send() returns, the pending line is
// gone, the mail server was never contacted and the message is kept.
TEST_F(DialUpSending, ClosingTheMainWindowWhileDiallingGivesUpAndTakesTheLineDown) {
    startDialling();
    nm.holdActivations(true);
    whenReady([this] { return !nm.activeIds().isEmpty(); }, [this] { w->close(); });
    send();
    EXPECT_TRUE(nm.activeIds().isEmpty());
    EXPECT_EQ(peer->connections(), 0);
    EXPECT_EQ(outboxCount(), 1);
}

TEST_F(DialUpSending, ALineAlreadyUpIsUsedAndLeftUp) {
    startDialling();
    // The double raises the line itself, so it does not appear in activations(); an empty list
    // after the run means the program did not dial.
    nm.bringUp(beeline);
    control<QCheckBox>("hangup")->setChecked(true); // only a line this program dialled is hung up
    send();
    EXPECT_TRUE(nm.activations().empty());
    EXPECT_FALSE(seen("Connecting"));
    EXPECT_EQ(peer->messages().size(), 1u);
    EXPECT_EQ(nm.activeIds(), QStringList{"Beeline"});
    EXPECT_EQ(QString::fromStdString(w->panel(2)), QStringLiteral("On Line"));
}

TEST_F(DialUpSending, WithNoEntryChosenNothingIsDialledAndTheUserIsTold) {
    startDialling();
    // Index -1 clears the choice that startDialling() made, while dialling itself stays selected.
    control<QComboBox>("entries")->setCurrentIndex(-1);
    dialogs.expect(Kind::Error);
    send();
    // An ASSERT, because the next line reads calls()[0] and must not run on an empty list.
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].text, catalogueText("NoDialUpEntry"));
    EXPECT_TRUE(nm.activations().empty());
    EXPECT_FALSE(context.form8->isVisible());
    EXPECT_EQ(w->panel(0), context.catalogue()->text("notsent"));
    EXPECT_EQ(outboxCount(), 1);
}

TEST_F(DialUpSending, OwnLoginDialsWithItAndLeavesTheEntrysUserWithNoPassword) {
    startDialling();
    control<QCheckBox>("enterlogin")->click();
    control<QLineEdit>("login")->setText(QStringLiteral("anna"));
    control<QLineEdit>("password")->setText(QStringLiteral("pw"));
    send();
    const std::vector<Activation> expected = {{"Beeline", "anna", "pw"}};
    EXPECT_EQ(nm.activations(), expected);
    // The typed login goes into the activation only. The entry keeps its own user "beeline", but
    // its stored password "old" is empty afterwards.
    EXPECT_EQ(nm.credentials(beeline), std::make_pair(QStringLiteral("beeline"), QString()));
    EXPECT_EQ(peer->messages().size(), 1u);
}

TEST_F(DialUpSending, CredentialsTheEntryCannotTakeAreShownAndTheDialGoesOn) {
    // A second profile of a kind that takes no login; it is picked by its text below, so its place
    // in the list does not matter.
    nm.addProfile(QStringLiteral("Tunnel"), QStringLiteral("wireguard"));
    startDialling();
    control<QComboBox>("entries")->setCurrentText(QStringLiteral("Tunnel"));
    control<QCheckBox>("enterlogin")->click();
    control<QLineEdit>("login")->setText(QStringLiteral("anna"));
    send();
    // The reason is put into the catalogue text with arg(). It is only a notice: the single
    // activation and the delivered message show that the run carried on without the typed login.
    EXPECT_EQ(progressText("err"),
              catalogueText("DialUpLoginNotSet")
                  .arg(QStringLiteral("Connections of the kind \"wireguard\" have no user name and password")));
    EXPECT_EQ(nm.activations().size(), 1u);
    EXPECT_EQ(peer->messages().size(), 1u);
}

TEST_F(DialUpSending, ClosingTheProgressWindowKeepsASecondSendingFromStarting) {
    startDialling();
    nm.holdActivations(true);
    // Captured by reference below, which works because the outer send() keeps this frame alive
    // until the action has run. It also proves that the action was reached.
    bool secondTried = false;
    whenReady([this] { return context.form8->isVisible() && !nm.activeIds().isEmpty(); },
              [&] {
                  // Closing the progress window enables the main window again but does not cancel
                  // the dial, so the user can press send a second time.
                  context.form8->close();
                  EXPECT_TRUE(w->isEnabled());
                  // This inner call has to return while the first run is still waiting, as Cancel
                  // is pressed only after it. It adds no activation and brings the progress window
                  // back.
                  send(); // while the first one waits for its line
                  secondTried = true;
                  EXPECT_TRUE(context.form8->isVisible()); // back, so that Cancel can be reached
                  EXPECT_EQ(nm.activations().size(), 1u);
                  testutil::control<QPushButton>(context.form8, "BtnCancel")->click();
              });
    send();
    EXPECT_TRUE(secondTried);
    EXPECT_EQ(nm.activations().size(), 1u);
    EXPECT_EQ(outboxCount(), 1);
}

TEST_F(DialUpSending, WithoutTheServiceTheListIsOffAndSendingSaysWhy) {
    nm.addProfile(QStringLiteral("Beeline"), QStringLiteral("gsm"));
    // Stopped after a profile was added and before the program starts, so the empty list comes
    // from the missing service and not from a lack of entries.
    nm.stopService();
    context.dialUp = dialUp.get();
    startWith();
    w->show();
    auto* entries = control<QComboBox>("entries");
    control<QRadioButton>("connect")->click();
    EXPECT_EQ(entries->count(), 0);
    EXPECT_FALSE(entries->isEnabled());
    EXPECT_EQ(entries->toolTip(), catalogueText("NoDialUpService"));

    queue("1111111", "UMC   050", "first");
    dialogs.expect(Kind::Error);
    send();
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].text, catalogueText("DialUpUnavailable"));
    EXPECT_EQ(w->panel(0), context.catalogue()->text("notsent"));
    EXPECT_EQ(peer->connections(), 0);
    EXPECT_EQ(outboxCount(), 1);
}

} // namespace
