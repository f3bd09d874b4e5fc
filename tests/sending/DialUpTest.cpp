// Dial-up over NetworkManager, against its double on a private bus: which profiles count as
// entries, what a dial reports, that a drop returns when the connection is gone, and that
// changing the credentials keeps the profile's other secrets.
#include "sending/DialUp.h"
#include "sending/NetworkManagerPeer.h"

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

using testutil::Activation;

// Drives DialUp directly, without a session around it. The handlers turn its events into lines of
// log, a count of active connections and a list of entries, and the tests compare these with what
// the double on the bus has seen.
class DialUpTest : public ::testing::Test {
protected:
    DialUpTest() {
        dialUp->setEvents({
            [this](const QString& name) { entries << name; },
            [this] { ++activeConnections; },
            [this] { log << QStringLiteral("dialing"); },
            [this](int state, int error, const QString& text) {
                // A failure becomes "error 10: text" and a plain state "8192 Connected", so one
                // string carries number and wording for the comparisons.
                log << (error ? QStringLiteral("error %1: %2").arg(error).arg(text)
                              : QStringLiteral("%1 %2").arg(state).arg(text));
            },
        });
    }

    ::testing::AssertionResult waitForLog(const QString& last) {
        // The wait runs the event loop, through which the replies and signals from the bus arrive.
        // It compares the last report only, and returns at once if that already matches; the tests
        // then check the whole list where the order matters.
        if (QTest::qWaitFor([&] { return !log.isEmpty() && log.last() == last; }, 5000))
            return ::testing::AssertionSuccess();
        // A timeout prints the full list of reports, which shows how far the dial came.
        return ::testing::AssertionFailure() << "the reports were: " << log.join(QStringLiteral("; ")).toStdString();
    }

    testutil::NetworkManagerPeer peer;
    // Needs the peer's connection, so it stands after the peer; it is also destroyed before it.
    std::unique_ptr<sending::DialUp> dialUp = sending::networkManagerDialUp(peer.connection(), {2000, 5000, 50});
    QStringList entries;
    int activeConnections = 0;
    QStringList log;
};

// The last line of a successful dial in the form the fixture's log gives it: the state number,
// then its text.
const QString kConnected = QStringLiteral("8192 Connected");

TEST_F(DialUpTest, EntriesAreTheDialUpProfilesInTheServicesOrder) {
    peer.addProfile(QStringLiteral("Beeline"), QStringLiteral("gsm"));
    peer.addProfile(QStringLiteral("Wired"), QStringLiteral("802-3-ethernet"));
    peer.addProfile(QStringLiteral("Офис"), QStringLiteral("vpn"));
    peer.addProfile(QStringLiteral("Home"), QStringLiteral("802-11-wireless"));
    peer.addProfile(QStringLiteral("DSL"), QStringLiteral("pppoe"));
    peer.addProfile(QStringLiteral("Tunnel"), QStringLiteral("wireguard"));
    dialUp->ListEntries();
    // The wired and wireless profiles are left out, and the other four keep the order in which
    // they were added.
    EXPECT_EQ(entries, QStringList({"Beeline", "Офис", "DSL", "Tunnel"}));
}

TEST_F(DialUpTest, OnlyDialUpConnectionsThatAreUpAreReported) {
    const QString wired = peer.addProfile(QStringLiteral("Wired"), QStringLiteral("802-3-ethernet"));
    const QString vpn = peer.addProfile(QStringLiteral("Office"), QStringLiteral("vpn"));
    peer.addProfile(QStringLiteral("Beeline"), QStringLiteral("gsm"));
    peer.bringUp(wired);
    dialUp->ListConnections();
    // The wired connection is up but is no dial-up kind, so the event does not fire.
    EXPECT_EQ(activeConnections, 0);
    peer.bringUp(vpn);
    dialUp->ListConnections();
    // The counter is never reset: the first listing added 0 and this one adds 1 for the VPN. The
    // wired line is still up and still not counted, nor is Beeline, which is not up.
    EXPECT_EQ(activeConnections, 1);
}

TEST_F(DialUpTest, DialReportsItsStatesAndDropReturnsWhenTheConnectionIsGone) {
    peer.addProfile(QStringLiteral("Beeline"), QStringLiteral("gsm"));
    peer.addDevice(QStringLiteral("modem0"));
    dialUp->Entry = QStringLiteral("Beeline");
    dialUp->Dial();
    ASSERT_TRUE(waitForLog(kConnected));
    // The device's stages in between, in the dial-up state texts.
    EXPECT_EQ(log, QStringList({"dialing", "0 Opening port", "1 Port opened", "2 Connecting device", "18 Projected",
                                kConnected}));
    EXPECT_EQ(peer.activeIds(), QStringList{"Beeline"});

    // A second dial first drops what the first brought up.
    dialUp->Dial();
    ASSERT_TRUE(waitForLog(kConnected));
    EXPECT_EQ(peer.activeIds(), QStringList{"Beeline"});
    // Two activations but one active connection: the second dial replaced the first connection
    // instead of adding to it.
    EXPECT_EQ(peer.activations().size(), 2u);

    dialUp->DropConnection();
    // Checked with no wait in between, so DropConnection() may not return while the connection is
    // still there.
    EXPECT_TRUE(peer.activeIds().isEmpty());
    dialUp->DropConnection(); // nothing dialled any more: harmless
}

TEST_F(DialUpTest, FailuresCarryTheServicesReason) {
    peer.addProfile(QStringLiteral("Beeline"), QStringLiteral("gsm"));
    peer.failNextActivations(1, 10);
    dialUp->Entry = QStringLiteral("Beeline");
    dialUp->Dial();
    const QString failed = QStringLiteral("error 10: Login failed: the user name or password was not accepted");
    ASSERT_TRUE(waitForLog(failed));
    // No device was added, so no device stages come between the opening and the failure.
    EXPECT_EQ(log, QStringList({"dialing", "0 Opening port", failed}));
    // A drop after a failed dial is allowed and must leave nothing active.
    dialUp->DropConnection();
    EXPECT_TRUE(peer.activeIds().isEmpty());
}

TEST_F(DialUpTest, ARequestThatCannotBeMadeIsReportedAsAFailureAfterAPause) {
    // No profile was added at all, so there is nothing to ask the service to activate. Such
    // failures carry the number -1, in contrast to the service's own reasons such as 10.
    dialUp->Entry = QStringLiteral("Gone");
    QElapsedTimer clock;
    clock.start();
    dialUp->Dial();
    ASSERT_TRUE(waitForLog(QStringLiteral("error -1: NetworkManager has no connection named \"Gone\"")));
    // The clock starts before Dial(), so the dial and the pause before the report are measured
    // together.
    EXPECT_GE(clock.elapsed(), 50);
    EXPECT_EQ(log.first(), QStringLiteral("dialing"));
}

TEST_F(DialUpTest, DroppingWhileActivatingTakesTheConnectionDownAndEndsTheReports) {
    peer.addProfile(QStringLiteral("Beeline"), QStringLiteral("gsm"));
    // Keeps the activation from completing, so the drop below meets a connection that is still
    // being set up.
    peer.holdActivations(true);
    dialUp->Entry = QStringLiteral("Beeline");
    dialUp->Dial();
    ASSERT_TRUE(waitForLog(QStringLiteral("0 Opening port")));
    dialUp->DropConnection();
    EXPECT_TRUE(peer.activeIds().isEmpty());
    // Lets the event loop run a little longer, so a late report from the dropped connection would
    // show up in the log.
    QTest::qWait(150);
    EXPECT_EQ(log.last(), QStringLiteral("0 Opening port"));
}

TEST_F(DialUpTest, CredentialsChangeAndTheOtherSecretsStay) {
    const QString gsm = peer.addProfile(QStringLiteral("Beeline"), QStringLiteral("gsm"), "beeline", "old");
    dialUp->Entry = QStringLiteral("Beeline");
    EXPECT_EQ(dialUp->GetEntryUser(), QStringLiteral("beeline"));

    // An empty string means success; otherwise the setters return the reason as text.
    EXPECT_EQ(dialUp->SetEntryUser(QStringLiteral("Пётр")), QString());
    // NetworkManager replaces a profile as a whole on an update and does not hand out its secrets
    // with the settings. Secrets that are not fetched and sent back would be lost, here the old
    // password and the PIN.
    EXPECT_EQ(peer.credentials(gsm), std::make_pair(QStringLiteral("Пётр"), QStringLiteral("old")));
    EXPECT_EQ(peer.secrets(gsm).at("gsm.pin"), QStringLiteral("1234"));

    EXPECT_EQ(dialUp->SetEntryPassword(QStringLiteral("new")), QString());
    EXPECT_EQ(peer.credentials(gsm), std::make_pair(QStringLiteral("Пётр"), QStringLiteral("new")));
    EXPECT_EQ(dialUp->SetEntryPassword({}), QString());
    // An empty password removes the key instead of storing an empty value, and the PIN beside it
    // stays.
    EXPECT_EQ(peer.secrets(gsm).count("gsm.password"), 0u);
    EXPECT_EQ(peer.secrets(gsm).at("gsm.pin"), QStringLiteral("1234"));
}

TEST_F(DialUpTest, VpnCredentialsLiveInTheVpnSetting) {
    const QString vpn = peer.addProfile(QStringLiteral("Office"), QStringLiteral("vpn"), "anna", "secret");
    dialUp->Entry = QStringLiteral("Office");
    EXPECT_EQ(dialUp->GetEntryUser(), QStringLiteral("anna"));
    EXPECT_EQ(dialUp->SetEntryUser(QStringLiteral("boris")), QString());
    // For a VPN the same calls must write to another setting than for gsm, and changing the user
    // name must again leave the password in place.
    EXPECT_EQ(peer.credentials(vpn), std::make_pair(QStringLiteral("boris"), QStringLiteral("secret")));
    EXPECT_EQ(dialUp->SetEntryPassword(QStringLiteral("p2")), QString());
    EXPECT_EQ(peer.credentials(vpn), std::make_pair(QStringLiteral("boris"), QStringLiteral("p2")));
    // The plugin's own settings go back as they came.
    EXPECT_EQ(peer.value(vpn, QStringLiteral("vpn"), QStringLiteral("data")), QStringLiteral("gateway=vpn.test"));
}

TEST_F(DialUpTest, AKindWithoutCredentialsOrAMissingEntrySaysWhy) {
    peer.addProfile(QStringLiteral("Tunnel"), QStringLiteral("wireguard"));
    dialUp->Entry = QStringLiteral("Tunnel");
    // The getter has no way to give a reason and returns an empty name; the setter does explain.
    // The profile is still a valid entry to dial.
    EXPECT_EQ(dialUp->GetEntryUser(), QString());
    EXPECT_EQ(dialUp->SetEntryUser(QStringLiteral("x")),
              QStringLiteral("Connections of the kind \"wireguard\" have no user name and password"));
    dialUp->Entry = QStringLiteral("Gone");
    EXPECT_EQ(dialUp->SetEntryPassword(QStringLiteral("x")),
              QStringLiteral("NetworkManager has no connection named \"Gone\""));
}

TEST_F(DialUpTest, WithoutTheServiceNothingIsListed) {
    peer.addProfile(QStringLiteral("Beeline"), QStringLiteral("gsm"));
    // The profile exists, so the empty lists below come from the stopped service and not from a
    // lack of entries.
    peer.stopService();
    EXPECT_FALSE(dialUp->available());
    dialUp->ListEntries();
    dialUp->ListConnections();
    EXPECT_TRUE(entries.isEmpty());
    EXPECT_EQ(activeConnections, 0);
    dialUp->Entry = QStringLiteral("Beeline");
    EXPECT_EQ(dialUp->GetEntryUser(), QString());
    dialUp->Dial();
    // Dial() reports the missing service through the same event as other failures, so a caller
    // needs no separate check before it.
    EXPECT_TRUE(waitForLog(QStringLiteral("error -1: NetworkManager is not running")));
}

} // namespace
