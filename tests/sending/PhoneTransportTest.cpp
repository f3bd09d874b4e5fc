// The phone transport against tests/peers/phone_app.py: the client, the run over real tables,
// and the delivery log.
#include "DispatchFixture.h"
#include "sending/DeliveryLog.h"
#include "sending/PhoneDispatch.h"
#include "sending/PhonePeer.h"

#include <chrono>
#include <thread>

namespace {

using sending::DispatchReport;
using sending::MessageState;
using sending::PhoneError;
using testutil::PhonePeer;

// Takes the port as it is now, so an endpoint made before a restart() may point to an old one.
sending::PhoneEndpoint endpointFor(const PhonePeer& peer, std::string password = "secret") {
    sending::PhoneEndpoint e;
    e.host = "127.0.0.1";
    e.port = peer.port();
    e.password = std::move(password);
    e.connectTimeoutMs = 2000;
    e.replyTimeoutMs = 2000;
    return e;
}

// The rows show three rules. Blanks and a plus around the country code are dropped before one plus
// is added. Leading zeros of the number go, so "0012" becomes 12. Without a country code there is
// no plus.
TEST(PhoneNumber, IsTheCountryCodeTheOperatorCodeAndTheNumberInDecimal) {
    struct Case {
        const char *country, *code, *nomb, *expected;
    } cases[] = {
        {"38", "050", "1234567", "+380501234567"},
        {"+38 ", "050", "0012", "+3805012"},
        {"", "8050", "1234567", "80501234567"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(sending::internationalNumber(c.country, c.code, c.nomb), c.expected);
    }
}

TEST(PhoneClient, HandsOverOnceUnderOurIdAndReadsTheStatesAsTheyChange) {
    PhonePeer peer({"--step-ms", "150"});
    sending::PhoneClient client(endpointFor(peer));
    EXPECT_EQ(client.send("qp1", "Привет", "+380501234567"), MessageState::Pending);
    // The same id again: the phone has it, and nothing goes twice.
    EXPECT_EQ(client.send("qp1", "Привет", "+380501234567"), MessageState::Pending);
    ASSERT_EQ(peer.taken().size(), 1u);
    EXPECT_EQ(peer.taken()[0]["text"], "Привет");
    EXPECT_EQ(peer.taken()[0]["number"], "+380501234567");

    std::vector<MessageState> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto state = client.state("qp1");
        ASSERT_TRUE(state);
        // Only changes are recorded, so several polls that find Pending add one entry.
        if (seen.empty() || seen.back() != *state)
            seen.push_back(*state);
        if (*state == MessageState::Delivered)
            break;
        // A poll every 30 ms against a step of 150 ms leaves room to see each state before the
        // next one replaces it.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_EQ(seen, (std::vector<MessageState>{MessageState::Pending, MessageState::Processed, MessageState::Sent,
                                               MessageState::Delivered}));
    EXPECT_FALSE(client.state("unknown"));
}

TEST(PhoneClient, FailuresSayWhatWentWrong) {
    // The first three rows end before the phone takes a message. The last row's message is
    // therefore the first one taken, the one the stall option applies to.
    PhonePeer peer({"--refuse-number", "+3800", "--stall-after-take", "1"});
    struct Case {
        const char* name;
        std::string password;
        int port;
        const char* number;
        PhoneError::Cause cause;
    } cases[] = {
        {"wrong password", "nope", peer.port(), "+380501", PhoneError::Cause::Login},
        {"number refused", "secret", peer.port(), "+3800", PhoneError::Cause::Refused},
        {"nothing listens", "secret", 1, "+380501", PhoneError::Cause::Unreachable},
        {"taken, then no answer", "secret", peer.port(), "+380502", PhoneError::Cause::Timeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sending::PhoneEndpoint e = endpointFor(peer, c.password);
        e.port = c.port;
        // Half a second keeps the row that runs into the timeout short.
        e.replyTimeoutMs = 500;
        sending::PhoneClient client(e);
        try {
            // The ids come from the first letter of the case name, so "number refused" and
            // "nothing listens" share id-n. That does no harm here, as the latter is sent to a
            // port other than the peer's.
            client.send(std::string("id-") + c.name[0], "text", c.number);
            ADD_FAILURE() << "no error";
        } catch (const PhoneError& error) {
            EXPECT_EQ(error.cause(), c.cause) << error.what();
            // A refusal must also carry the phone's own words, not only the right cause.
            if (c.cause == PhoneError::Cause::Refused) {
                EXPECT_NE(std::string(error.what()).find("invalid phone number"), std::string::npos);
            }
        }
    }
}

// Runs the phone transport over the fixture's tables. Messages for "UMC   050" belong to the
// phone, and the second operator gives tests a message it must leave alone.
class PhoneRun : public dispatchtest::DispatchEngine {
protected:
    PhoneRun() { operators.push_back(tables::OperatorEntry::make("Life", "063", "@sms.life.test")); }

    // Opens the tables and builds the client anew on each call, so a second call in a test acts
    // like a later run of the program and knows only what is on disk. The objects go at the
    // return, before a test looks at the files.
    sending::DispatchReport runPhone(const PhonePeer& peer, int replyTimeoutMs = 2000) {
        tables::Dataset out("mesoff.DBF"), sent("sent.DBF");
        sending::PhoneEndpoint e = endpointFor(peer);
        e.replyTimeoutMs = replyTimeoutMs;
        sending::PhoneClient client(e);
        sending::PhoneRunOptions o;
        o.countryCode = "38";
        // The key is compared whole, including the three blanks between name and code.
        o.routed = [](const std::string& oper) { return oper == "UMC   050"; };
        // The clock stands still, so results do not depend on when the test runs.
        o.now = [] { return std::int64_t{1767000000}; };
        sending::PhoneDispatch run(out, sent, operators, client, e, o, sink);
        return run.run();
    }
    std::vector<sending::Delivery> deliveries() const {
        return sending::DeliveryLog(folder / "delivery.log").deliveries();
    }
};

TEST_F(PhoneRun, SendsTheRoutedMessagesWholeAndArchivesThemLeavingTheOthers) {
    // With a step of 100 seconds no message moves past Pending while the test runs, which the last
    // check relies on.
    PhonePeer peer({"--step-ms", "100000"});
    const std::string longText(300, 'x');
    queue("1234567", codepage::utf8ToCp1251("Привет"));
    queue("7654321", "keep for mail", dispatchtest::sender, "Life   063");
    queue("1112233", longText);
    const auto report = runPhone(peer);
    EXPECT_EQ(report.outcome, DispatchReport::Outcome::Finished);
    EXPECT_EQ(report.sent, 2);
    const auto taken = peer.taken();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0]["number"], "+380501234567");
    EXPECT_EQ(taken[0]["text"], "Privet"); // transliterated, as by e-mail
    EXPECT_EQ(taken[1]["text"], longText); // one message: the phone cuts it
    // Three were queued and two belong to the phone, so the one for Life stays in the outbox.
    EXPECT_EQ(count("mesoff.DBF"), 1);
    EXPECT_EQ(count("sent.DBF"), 2);

    const auto log = deliveries();
    ASSERT_EQ(log.size(), 2u);
    // The id in the log must be the one the phone knows, since a later run asks for the state by
    // it.
    EXPECT_EQ(log[0].id, taken[0]["id"]);
    // Record numbers count from 1, in the order the messages were archived.
    EXPECT_EQ(log[0].archiveRecno, 1u);
    EXPECT_EQ(log[1].archiveRecno, 2u);
    EXPECT_EQ(log[1].state, MessageState::Pending);
}

TEST_F(PhoneRun, ALaterRunReadsTheStatesOfWhatIsStillOnItsWay) {
    PhonePeer peer({"--step-ms", "150", "--fail-number", "+380501112233"});
    queue("1234567", "one");
    queue("1112233", "two");
    runPhone(peer);
    // Getting from Pending to Delivered takes three steps of 150 ms, or 450 ms, so 600 ms leaves
    // some to spare.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const auto report = runPhone(peer);
    // Reading states does not count as sending: the outbox is empty, yet the log below has moved
    // on.
    EXPECT_EQ(report.outcome, DispatchReport::Outcome::NothingToSend);
    // Both requests come from the first run, one for each message.
    EXPECT_EQ(peer.requests("POST"), 2);
    const auto log = deliveries();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].state, MessageState::Delivered);
    EXPECT_EQ(log[1].state, MessageState::Failed);

    StringCatalogue texts;
    // The text comes in cp1251 and is converted so it can be compared with the UTF-8 literals
    // below.
    const std::string status =
        codepage::cp1251ToUtf8(sending::deliveryStatesText(sending::DeliveryLog(folder / "delivery.log"), texts));
    EXPECT_NE(status.find("1. +380501234567: доставлено"), std::string::npos) << status;
    EXPECT_NE(status.find("2. +380501112233: не доставлено"), std::string::npos) << status;
    // Final states are not asked again.
    const long gets = peer.requests("GET");
    runPhone(peer);
    EXPECT_EQ(peer.requests("GET"), gets);
}

TEST_F(PhoneRun, APhoneThatGoesAwayKeepsTheRestInTheOutboxWithTheReason) {
    // The phone serves one message and then goes away, so of three queued one is sent and two
    // wait.
    PhonePeer peer({"--away-after", "1"});
    for (const char* n : {"1000001", "1000002", "1000003"})
        queue(n, "hello");
    const auto report = runPhone(peer);
    EXPECT_EQ(report.sent, 1);
    EXPECT_EQ(report.waiting, 2);
    EXPECT_EQ(count("mesoff.DBF"), 2);
    StringCatalogue texts;
    // Searching backwards from position 0 matches only at the start, so the report may add details
    // after this sentence.
    EXPECT_EQ(
        report.error.rfind(sending::fillIn(texts.text("PhoneAway"), {"127.0.0.1", std::to_string(peer.port())}), 0), 0u)
        << codepage::cp1251ToUtf8(report.error);
}

TEST_F(PhoneRun, AMessageTheRunLostTrackOfIsAskedForAndNeverHandedOverTwice) {
    PhonePeer peer({"--stall-after-take", "1"});
    queue("1234567", "only once");
    queue("2345678", "second");
    // The phone takes the first message but does not answer within 400 ms. The run cannot tell
    // whether it arrived, so both messages stay in the outbox.
    const auto first = runPhone(peer, 400);
    EXPECT_EQ(first.outcome, DispatchReport::Outcome::NotConnected);
    EXPECT_EQ(count("mesoff.DBF"), 2);

    // Started without the stall option but on the same store, so the phone still knows the message
    // it took.
    peer.restart();
    const auto second = runPhone(peer);
    // The message found on the phone counts as sent in this run, together with the one handed over
    // now.
    EXPECT_EQ(second.sent, 2);
    const auto taken = peer.taken();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0]["text"], "only once");
    EXPECT_EQ(taken[1]["text"], "second");
    // One request is from the first run and one is for the second message. A third would mean the
    // first message was handed over again.
    EXPECT_EQ(peer.requests("POST"), 2);
    EXPECT_EQ(count("mesoff.DBF"), 0);
    EXPECT_EQ(count("sent.DBF"), 2);
}

TEST_F(PhoneRun, TheEmailRunPassesOverTheRecordsOfAnotherTransport) {
    startPeer();
    queue("1234567", "by phone");
    queue("7654321", "by mail", dispatchtest::sender, "Life   063");
    sending::DispatchOptions o = options();
    // Names the same operator that runPhone() routes to the phone, so the two transports split the
    // outbox without overlap.
    o.elsewhere = [](const std::string& oper) { return oper == "UMC   050"; };
    const auto report = run(o);
    EXPECT_EQ(report.sent, 1);
    // The address is the operator code 063, the number and the gateway domain set in the fixture's
    // constructor.
    EXPECT_EQ(recipients(), (std::vector<std::string>{"0637654321@sms.life.test"}));
    // The phone's message is still there for its own run.
    EXPECT_EQ(count("mesoff.DBF"), 1);
}

} // namespace
