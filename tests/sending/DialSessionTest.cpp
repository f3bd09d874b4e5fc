// A dial session against the NetworkManager double: the line that is up already, attempts until
// one goes through, cancelling, and the entry's own login given back whatever the outcome.
#include "sending/DialSession.h"
#include "sending/NetworkManagerPeer.h"

#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace {

using Outcome = sending::DialSession::Outcome;
using testutil::Activation;

// Joins a real DialUp on the double's bus with a DialSession. The fixture records two views of a
// dial: what the window's handlers get, in entries and shown, and what the session's observer
// gets, in attempts, dialling and credentialsError.
class DialSessionTest : public ::testing::Test {
protected:
    DialSessionTest() {
        // What a window would show, set before the session and kept by it.
        dialUp->setEvents({
            [this](const QString& name) { entries << name; },
            {},
            [this] { shown << QStringLiteral("dialing"); },
            [this](int, int error, const QString& text) {
                // A nonzero error is kept as its number alone, and anything else as its text, so a
                // failure for reason 10 reads "error 10".
                shown << (error ? QStringLiteral("error %1").arg(error) : text);
            },
        });
    }

    // Runs one session to its end and returns its outcome. The call blocks; the timers below fire
    // from the event loop that runs inside session.run().
    Outcome run(sending::DialSession::Request request, std::function<void(sending::DialSession&)> during = {}) {
        sending::DialSession::Observer observer;
        observer.dialling = [this](const QString& credentialsError) {
            dialling = true;
            // The parameter hides the member of the same name, hence this->.
            this->credentialsError = credentialsError;
        };
        observer.attempt = [this](int number) { attempts.push_back(number); };
        sending::DialSession session(*dialUp, std::move(request), observer);
        // A guard for a session that never ends: the test fails instead of hanging.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&session] {
            ADD_FAILURE() << "the session did not end";
            // Cancelling makes run() return, so the test can finish after its failure is recorded.
            session.cancel();
        });
        guard.start(10000);
        QTimer poll;
        if (during) {
            // Looks in on the session every 10 ms while it runs. The timer is declared after the
            // session and so is destroyed before it, and no call can reach a session that is gone.
            QObject::connect(&poll, &QTimer::timeout, [&] { during(session); });
            poll.start(10);
        }
        return session.run();
    }

    testutil::NetworkManagerPeer peer;
    // Declared after the peer because it is built on the peer's connection; it is also destroyed
    // first.
    std::unique_ptr<sending::DialUp> dialUp = sending::networkManagerDialUp(peer.connection(), {2000, 5000, 50});
    QStringList entries, shown;
    std::vector<int> attempts;
    bool dialling = false;
    QString credentialsError;
};

TEST_F(DialSessionTest, NothingIsDialledWhenALineIsUpOrNoEntryOrNoServiceIsThere) {
    // lineUp and serviceStopped are steps taken before the case's run, not a description of the
    // whole state. In the third case Office is still up from the second, yet the stopped service
    // decides the outcome.
    struct Case {
        const char* name;
        bool lineUp;
        QString entry;
        bool serviceStopped;
        Outcome expected;
    } const cases[] = {
        // In this order: each case keeps what the one before it set up.
        {"no entry is chosen", false, QString(), false, Outcome::NoEntry},
        {"another dial-up line is up", true, QStringLiteral("Beeline"), false, Outcome::AlreadyUp},
        {"the service is not there", false, QStringLiteral("Beeline"), true, Outcome::Unavailable},
    };
    peer.addProfile(QStringLiteral("Beeline"), QStringLiteral("gsm"));
    const QString office = peer.addProfile(QStringLiteral("Office"), QStringLiteral("vpn"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Office is not the entry to be dialled: any dial-up line that is up makes a new dial
        // needless. bringUp() does not count as an activation, so the list checked below stays
        // empty.
        if (c.lineUp)
            peer.bringUp(office);
        if (c.serviceStopped) {
            peer.stopService();
        } else {
            // Asked only while the service runs, as is the same check after the run.
            EXPECT_TRUE(peer.activations().empty());
        }
        EXPECT_EQ(run({c.entry, false, {}, {}}), c.expected);
        EXPECT_FALSE(dialling);
        EXPECT_TRUE(attempts.empty());
        if (!c.serviceStopped) {
            EXPECT_TRUE(peer.activations().empty());
        }
    }
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(DialSessionTest, FailedAttemptsAreFollowedByNewOnesUntilTheLineIsUp) {
    peer.addProfile(QStringLiteral("Beeline"), QStringLiteral("gsm"));
    peer.addDevice(QStringLiteral("modem0"));
    // The first two activations fail with reason 10 and the third goes through, which gives the
    // attempts 1, 2 and 3 below.
    peer.failNextActivations(2, 10);
    EXPECT_EQ(run({QStringLiteral("Beeline"), false, {}, {}}), Outcome::Connected);
    EXPECT_TRUE(dialling);
    EXPECT_EQ(attempts, std::vector<int>({1, 2, 3}));
    EXPECT_EQ(peer.activations().size(), 3u);
    EXPECT_EQ(peer.activeIds(), QStringList{"Beeline"});
    // The window's handlers still saw every step, and have the events back afterwards.
    EXPECT_EQ(shown.count(QStringLiteral("dialing")), 3);
    EXPECT_EQ(shown.count(QStringLiteral("error 10")), 2);
    EXPECT_EQ(shown.last(), QStringLiteral("Connected"));
    // The session must have returned the window's handler for entries. Exactly one name shows that
    // nothing reached it during the dial.
    dialUp->ListEntries();
    EXPECT_EQ(entries, QStringList{"Beeline"});
}

TEST_F(DialSessionTest, CancellingEndsTheAttemptsAndTheOwnLoginIsGivenBack) {
    const QString beeline = peer.addProfile(QStringLiteral("Beeline"), QStringLiteral("gsm"), "beeline", "old");
    // The activation stays under way, so the session can end only by being cancelled.
    peer.holdActivations(true);
    const Outcome outcome = run({QStringLiteral("Beeline"), true, QStringLiteral("Пётр"), QStringLiteral("secret")},
                                [this](sending::DialSession& session) {
                                    // Earlier ticks find nothing active yet and later ones find it
                                    // dropped, so the drop and the cancel happen once, in the
                                    // middle of the first attempt.
                                    if (peer.activeIds().isEmpty())
                                        return;
                                    dialUp->DropConnection();
                                    session.cancel();
                                });
    EXPECT_EQ(outcome, Outcome::Cancelled);
    EXPECT_EQ(attempts, std::vector<int>{1});
    EXPECT_EQ(credentialsError, QString());
    // The dial itself used the session's login, not the one stored in the entry.
    EXPECT_EQ(peer.activations(), std::vector<Activation>({{"Beeline", "Пётр", "secret"}}));
    EXPECT_TRUE(peer.activeIds().isEmpty());
    // Afterwards the entry has its own user name again, and its password reads as empty, not as
    // "old".
    EXPECT_EQ(peer.credentials(beeline), std::make_pair(QStringLiteral("beeline"), QString()));
}

TEST_F(DialSessionTest, ALoginTheEntryCannotHoldIsReportedAndTheDialGoesOn) {
    peer.addProfile(QStringLiteral("Tunnel"), QStringLiteral("wireguard"));
    EXPECT_EQ(run({QStringLiteral("Tunnel"), true, QStringLiteral("x"), QStringLiteral("y")}), Outcome::Connected);
    // The refusal to store the login reaches the observer as text when dialling begins. It does
    // not count as a failed attempt.
    EXPECT_EQ(credentialsError, QStringLiteral("Connections of the kind \"wireguard\" have no user name and password"));
    EXPECT_EQ(peer.activeIds(), QStringList{"Tunnel"});
}

} // namespace
