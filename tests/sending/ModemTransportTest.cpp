// The modem transport against tests/peers/modem_manager.py on a private bus: the client, the
// choice of the modem, and the run over real tables with its delivery log.
#include "DispatchFixture.h"
#include "sending/DeliveryLog.h"
#include "sending/HandOver.h"
#include "sending/ModemDispatch.h"
#include "sending/ModemPeer.h"
#include "sending/PhoneDispatch.h"
#include "sending/SendJournal.h"

#include <chrono>
#include <thread>

namespace {

using sending::DispatchReport;
using sending::MessageState;
using sending::ModemError;
using sending::ModemInfo;
using testutil::ModemPeer;
namespace modemstate = sending::modemstate;

// Up to state 4 the result follows the state, with the delivery state at 0x100 in those cases.
// From state 5 on the delivery state decides: a message counts as Sent until a value says that it
// arrived or failed for good, so 0x21 leaves it at Sent while 0x41 makes it Failed.
TEST(ModemStates, AnSmsObjectsStateAndDeliveryStateTellHowFarTheMessageGot) {
    struct Case {
        unsigned state, delivery;
        MessageState expected;
    } cases[] = {
        {0, 0x100, MessageState::Pending}, {1, 0x100, MessageState::Pending},  {4, 0x100, MessageState::Processed},
        {5, 0x100, MessageState::Sent},    {5, 0x00, MessageState::Delivered}, {5, 0x02, MessageState::Delivered},
        {5, 0x21, MessageState::Sent},     {5, 0x41, MessageState::Failed},    {5, 0x62, MessageState::Failed},
        {5, 0x80, MessageState::Sent},     {5, 0x205, MessageState::Failed},   {5, 0x305, MessageState::Sent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + "/" + std::to_string(c.delivery));
        EXPECT_EQ(sending::smsMessageState(c.state, c.delivery), c.expected);
    }
}

// Without a name the first ready modem wins wherever it stands in the list. A named modem is never
// swapped for another: with "222" asked for, the searching one gives its reason although a ready
// one is there. A modem without messaging is passed over when nobody named it, and gives its own
// reason when it was named.
TEST(ModemChoice, TakesTheNamedOrFirstReadyModemAndSaysWhyNoneCanSend) {
    const ModemInfo ready{"/mm/Modem/0", "111", "Q", "Stick", modemstate::Registered, true};
    const ModemInfo searching{"/mm/Modem/1", "222", "Q", "Card", modemstate::Searching, true};
    const ModemInfo locked{"/mm/Modem/2", "333", "Q", "Card", modemstate::Locked, true};
    // The 7 that ends this path is expected again in the reason for a switched-off modem, next to
    // the model and equipment number.
    const ModemInfo off{"/mm/Modem/7", "444", "Q", "Card", modemstate::Disabled, true};
    const ModemInfo mute{"/mm/Modem/4", "555", "Q", "Dongle", modemstate::Registered, false};
    StringCatalogue texts;
    struct Case {
        const char* name;
        std::vector<ModemInfo> modems;
        std::string equipment;
        std::string chosen; // a path, or the start of the reason
    } cases[] = {
        {"none at all", {}, "", texts.text("ModemNone")},
        {"one that cannot send SMS is passed over", {mute}, "", texts.text("ModemNone")},
        {"the ready one before the first", {searching, ready}, "", "/mm/Modem/0"},
        {"the named one", {ready, searching}, "222", sending::fillIn(texts.text("ModemNoNetwork"), {"Card (222)"})},
        {"the named one is not there", {ready}, "999", sending::fillIn(texts.text("ModemNotFound"), {"999"})},
        {"locked", {locked}, "", sending::fillIn(texts.text("ModemLocked"), {"Card (333)"})},
        {"switched off", {off}, "", sending::fillIn(texts.text("ModemDisabled"), {"Card (444)", "7"})},
        {"named and mute", {mute}, "555", sending::fillIn(texts.text("ModemNoMessaging"), {"Dongle (555)"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const sending::ModemChoice choice = sending::chooseModem(c.modems, c.equipment, texts);
        EXPECT_EQ(choice.modem ? choice.modem->path : choice.whyNot, c.chosen);
    }
}

// Tests that let the double stall pass a short send timeout, so that the run gives up in a
// fraction of a second.
sending::ModemClient clientFor(const ModemPeer& peer, int sendTimeoutMs = 5000) {
    return sending::ModemClient(peer.connection(), sending::ModemTimings{2000, sendTimeoutMs});
}

// The condition is tried before the clock is looked at, so it is checked at least once even with a
// wait of 0. Returns false when the time is up, which leaves the failure to the caller's EXPECT.
template <typename F> bool waitFor(F done, int ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(ModemClient, ListsTheModemsMakesAndSendsAnSmsAndReadsItsStatesAsTheyChange) {
    // The delays keep the states apart: the report comes late enough for Sent to be read before it
    // turns into Delivered.
    ModemPeer peer({"--send-ms", "100", "--report-ms", "200"});
    // The double starts with one modem of its own, so this is the second, and the list is expected
    // in that order.
    peer.addModem("222", "Card", modemstate::Disabled, false);
    sending::ModemClient client = clientFor(peer);
    EXPECT_TRUE(client.serviceAvailable());
    const auto modems = client.modems();
    ASSERT_EQ(modems.size(), 2u);
    EXPECT_EQ(modems[0].equipment, "356938035643809");
    EXPECT_EQ(modems[0].state, modemstate::Registered);
    EXPECT_TRUE(modems[0].messaging);
    EXPECT_EQ(modems[1].state, modemstate::Disabled);
    EXPECT_FALSE(modems[1].messaging);

    const std::string sms = client.create(modems[0].path, "+380501234567", "Привет", true);
    // Dereferences the view unchecked, so it may be used only while the SMS object exists. After
    // remove() the test asks client.sms() directly and expects nothing.
    auto state = [&] {
        const auto view = client.sms(sms);
        return sending::smsMessageState(view->state, view->deliveryState);
    };
    EXPECT_EQ(state(), MessageState::Pending);
    EXPECT_TRUE(peer.sent().empty()); // nothing goes before Send
    client.send(sms);
    // Checked without waiting: send() returns only once the double has dealt with the message.
    ASSERT_EQ(peer.sent().size(), 1u);
    EXPECT_EQ(peer.sent()[0]["text"], "Привет");
    EXPECT_EQ(peer.sent()[0]["number"], "+380501234567");
    EXPECT_EQ(state(), MessageState::Sent);
    EXPECT_TRUE(waitFor([&] { return state() == MessageState::Delivered; }));

    client.remove(sms);
    EXPECT_FALSE(client.sms(sms));
    EXPECT_EQ(peer.events("delete"), 1);

    // Only the service ends; the bus and the connection stay up. The error must therefore name the
    // service as the cause.
    peer.stopService();
    EXPECT_FALSE(client.serviceAvailable());
    EXPECT_FALSE(sending::modemServiceAvailable(peer.connection()));
    // The cause inside the exception is checked as well as its type, which EXPECT_THROW alone
    // would not do.
    try {
        client.modems();
        ADD_FAILURE() << "no error";
    } catch (const ModemError& e) {
        EXPECT_EQ(e.cause(), ModemError::Cause::ServiceAway) << e.what();
    }
}

// Uses the tables, queue() and sink of the SMTP fixture but starts no SMTP server, so peer is null
// here and the inherited options() and run() without arguments must not be called. runModem()
// takes their place. The second operator gives tests a message that is not routed to the modem.
class ModemRun : public dispatchtest::DispatchEngine {
protected:
    ModemRun() { operators.push_back(tables::OperatorEntry::make("Life", "063", "@sms.life.test")); }

    // Builds the tables, client and engine anew for each call, as a restarted program would. What
    // one run knows of an earlier one has to come from the tables, the delivery log or the modem
    // itself.
    DispatchReport runModem(const ModemPeer& peer, int sendTimeoutMs = 5000, bool deliveryReport = true) {
        tables::Dataset out("mesoff.DBF"), sent("sent.DBF");
        sending::ModemClient client = clientFor(peer, sendTimeoutMs);
        sending::ModemRunOptions o;
        // Put before the operator's code and the number: 38, 050 and 1234567 give +380501234567,
        // the form the tests expect at the modem.
        o.countryCode = "38";
        // Compares the whole OPER field, blanks included; it is the default that queue() writes.
        o.routed = [](const std::string& oper) { return oper == "UMC   050"; };
        // A fixed clock keeps the times in the log from depending on when the test runs.
        o.now = [] { return std::int64_t{1767000000}; };
        o.sendingWaitMs = 3000;
        o.deliveryReport = deliveryReport;
        sending::ModemDispatch run(out, sent, operators, client, o, sink);
        return run.run();
    }
    // Opens the file again on each call, so tests see what a run really left on disk.
    sending::DeliveryLog log() const { return sending::DeliveryLog(folder / "delivery.log"); }
    std::string reason(const DispatchReport& report) const { return codepage::cp1251ToUtf8(report.error); }
    StringCatalogue texts;
};

TEST_F(ModemRun, SendsTheRoutedMessagesWholeAndArchivesThemLeavingTheOthers) {
    // With -1 no delivery report arrives, so the messages stay at Sent and the test does not
    // depend on timing.
    ModemPeer peer({"--report-ms", "-1"});
    const std::string longText(400, 'x');
    queue("1234567", codepage::utf8ToCp1251("Привет"));
    queue("7654321", "keep for mail", dispatchtest::sender, "Life   063");
    queue("1112233", longText);
    const auto report = runModem(peer);
    EXPECT_EQ(report.outcome, DispatchReport::Outcome::Finished) << reason(report);
    EXPECT_EQ(report.sent, 2);
    const auto sent = peer.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["number"], "+380501234567");
    EXPECT_EQ(sent[0]["text"], "Privet"); // transliterated, as by e-mail
    EXPECT_EQ(sent[1]["text"], longText); // one message: the modem cuts it
    // The row for the other operator is still there, while the two routed ones have moved to the
    // archive.
    EXPECT_EQ(count("mesoff.DBF"), 1);
    EXPECT_EQ(count("sent.DBF"), 2);

    const auto deliveries = log().deliveries();
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].smsPath, sent[0]["path"]);
    EXPECT_EQ(deliveries[0].via(), sending::Via::Modem);
    // The long message was third in the outbox but is the second row in the archive: the number
    // belongs to sent.DBF.
    EXPECT_EQ(deliveries[1].archiveRecno, 2u);
    EXPECT_EQ(deliveries[1].state, MessageState::Sent);
}

TEST_F(ModemRun, WhatModemManagerNoLongerKnowsKeepsItsLastStateAndIsNotAskedForAgain) {
    ModemPeer peer({"--report-ms", "-1"});
    queue("1234567", "one");
    queue("2223344", "two");
    runModem(peer);
    // Taken before the restart. The log goes on in the same file, so an equal count at the end
    // shows that the later run sent nothing.
    const long sends = peer.events("send");
    peer.restart();
    // Made anew, ModemManager numbers its objects from the start: the paths of "one" and "two"
    // hold other messages now, the second to the same number.
    sending::ModemClient client = clientFor(peer);
    client.create(client.modems()[0].path, "+380509999999", "another", false);
    // This object has the number of "two" and differs from it in the text, so path and number
    // together are not enough to recognise a message.
    client.create(client.modems()[0].path, "+380502223344", "not ours", false);
    runModem(peer);
    const auto deliveries = log().deliveries();
    ASSERT_EQ(deliveries.size(), 2u);
    // Settled means no later run asks about them again. Sent is the last state seen before the
    // restart, and nothing read from the foreign objects may replace it.
    for (const auto& d : deliveries) {
        EXPECT_TRUE(d.settled);
        EXPECT_EQ(d.state, MessageState::Sent);
    }
    EXPECT_TRUE(log().unfinished(sending::Via::Modem).empty());
    EXPECT_EQ(peer.events("send"), sends);
}

TEST_F(ModemRun, DeliveryStatesReachTheLogAndStatusAndFinishedObjectsLeaveTheModem) {
    // The send to the second number succeeds and only its delivery fails, so both messages leave
    // the outbox in the first run.
    ModemPeer peer({"--report-ms", "150", "--fail-number", "+380501112233"});
    queue("1234567", "one");
    queue("1112233", "two");
    runModem(peer);
    // Longer than the 150 ms report delay, so both final states are waiting at the modem when the
    // next run asks.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto report = runModem(peer);
    // The outbox is empty, yet this run still fetches the open states, writes them to the log and
    // deletes the finished objects.
    EXPECT_EQ(report.outcome, DispatchReport::Outcome::NothingToSend);
    const auto deliveries = log().deliveries();
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].state, MessageState::Delivered);
    EXPECT_EQ(deliveries[1].state, MessageState::Failed);
    EXPECT_EQ(peer.events("delete"), 2);
    // Still the two sends of the first run: a failed delivery does not lead to another attempt.
    EXPECT_EQ(peer.events("send"), 2);
    const std::string status = codepage::cp1251ToUtf8(sending::deliveryStatesText(log(), texts));
    EXPECT_NE(status.find("1. +380501234567: доставлено"), std::string::npos) << status;
    EXPECT_NE(status.find("2. +380501112233: не доставлено"), std::string::npos) << status;
}

TEST_F(ModemRun, WithoutDeliveryReportsASentMessageEndsAtSentAndLeavesTheModem) {
    // The double would report after 100 ms, but with no report asked for, Sent is already the
    // final state: the delivery is settled and the object deleted within the one run.
    ModemPeer peer({"--report-ms", "100"});
    queue("1234567", "no report asked");
    runModem(peer, 5000, false);
    const auto deliveries = log().deliveries();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].state, MessageState::Sent);
    EXPECT_TRUE(deliveries[0].settled);
    EXPECT_EQ(peer.events("delete"), 1);
    EXPECT_TRUE(log().unfinished(sending::Via::Modem).empty());
}

// Each case gives the number of messages that get out before the modem is lost and the start of
// the expected reason. The outcome is NotConnected throughout, even when one message has gone.
TEST_F(ModemRun, AModemThatIsAwayKeepsItsMessagesInTheOutboxWithTheReason) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::function<void(ModemPeer&)> before;
        int sent;
        std::string reason;
    } cases[] = {
        {"no ModemManager", {}, [](ModemPeer& p) { p.stopService(); }, 0, texts.text("ModemServiceAway")},
        {"no modem",
         {},
         [](ModemPeer& p) { p.unplug("/org/freedesktop/ModemManager1/Modem/0"); },
         0,
         texts.text("ModemNone")},
        {"the SIM waits for its PIN",
         {"--modem", "77:Stick:2"},
         {},
         0,
         sending::fillIn(texts.text("ModemLocked"), {"Stick (77)"})},
        {"ModemManager leaves after the first", {"--away-after", "1"}, {}, 1, texts.text("ModemServiceAway")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The next case has a new double that knows nothing of the earlier messages, so the log
        // must not carry them over.
        std::filesystem::remove(folder / "delivery.log");
        // The outbox is kept between the cases and only filled up to three rows. The checks
        // therefore compare with the count before the run: in the last case 3 rows become 2.
        while (count("mesoff.DBF") < 3)
            queue("1000001", "hello");
        const int before = count("mesoff.DBF");
        ModemPeer peer(c.options);
        // Two of the cases set no function, and calling an empty std::function would throw.
        if (c.before)
            c.before(peer);
        const auto report = runModem(peer);
        EXPECT_EQ(report.outcome, DispatchReport::Outcome::NotConnected);
        EXPECT_EQ(report.sent, c.sent);
        EXPECT_EQ(count("mesoff.DBF"), before - c.sent);
        // The reason has to stand at the start of the error, and more text may follow it. Both
        // sides are compared in the program's own encoding; only the failure message is converted.
        EXPECT_EQ(report.error.rfind(c.reason, 0), 0u) << reason(report);
    }
}

// A refusal concerns one message and not the modem: the run notes it in held with the modem's
// reply and goes on to the next. The SMS object made for it stays, and the later run sends that
// one.
TEST_F(ModemRun, ARefusedMessageStaysAndGoesLaterAsTheSameSms) {
    ModemPeer peer({"--refuse-number", "+380501112233"});
    queue("1112233", "refused");
    queue("1234567", "goes");
    const auto first = runModem(peer);
    EXPECT_EQ(first.sent, 1);
    ASSERT_EQ(first.held.size(), 1u);
    EXPECT_NE(first.held[0].reply.find("Network failure"), std::string::npos) << first.held[0].reply;
    EXPECT_EQ(count("mesoff.DBF"), 1);

    peer.refuse({});
    const auto second = runModem(peer);
    EXPECT_EQ(second.sent, 1) << reason(second);
    // One for each message over both runs, so the second run made no new object for the refused
    // one.
    EXPECT_EQ(peer.events("create"), 2);
    ASSERT_EQ(peer.sent().size(), 2u);
    EXPECT_EQ(peer.sent()[1]["text"], "refused");
    // The refused message was queued first, so it is entry 0 in the delivery log, but it went out
    // second.
    EXPECT_EQ(peer.sent()[1]["path"], log().deliveries()[0].smsPath);
}

// A message whose SMS object went with a restart of ModemManager before the run that made it
// ended may or may not have gone: it is not sent again, and stays with the reason.
TEST_F(ModemRun, AMessageWhoseSmsObjectIsGoneStaysInTheOutboxWithTheReason) {
    // The double sends the first message and then does not answer, so the run times out without
    // learning that it went. The second message is not tried in that run.
    ModemPeer peer({"--stall-after-send", "1"});
    queue("1234567", "fate unknown");
    queue("2345678", "second");
    runModem(peer, 300);
    // Started without options, so the stall is over, and the object that could have told the fate
    // of the first message is gone.
    peer.restart();
    const auto report = runModem(peer);
    // The uncertain message is held back alone; the second one still goes in the same run.
    ASSERT_EQ(report.held.size(), 1u);
    EXPECT_EQ(report.held[0].nomb, "1234567");
    EXPECT_EQ(report.held[0].reply, texts.text("ModemLostTrack"));
    EXPECT_EQ(report.sent, 1);
    EXPECT_EQ(count("mesoff.DBF"), 1);
    // The stalled one went before the restart; the other only after it.
    ASSERT_EQ(peer.sent().size(), 2u);
    EXPECT_EQ(peer.sent()[0]["text"], "fate unknown");
    EXPECT_EQ(peer.sent()[1]["text"], "second");
}

// Here the double is not restarted, so the SMS object is still there. The next run reads its
// state, finds it sent and archives the message without calling Send for it again.
TEST_F(ModemRun, AMessageTheRunLostTrackOfIsLookedUpAndNeverSentTwice) {
    ModemPeer peer({"--stall-after-send", "1"});
    queue("1234567", "only once");
    queue("2345678", "second");
    const auto first = runModem(peer, 400);
    EXPECT_EQ(first.outcome, DispatchReport::Outcome::NotConnected);
    EXPECT_EQ(
        reason(first).rfind(
            codepage::cp1251ToUtf8(sending::fillIn(texts.text("ModemNoAnswer"), {"Test Modem (356938035643809)"})), 0),
        0u)
        << reason(first);
    // Neither row is archived: without an answer the first message is not taken as sent, and the
    // second was never tried.
    EXPECT_EQ(count("mesoff.DBF"), 2);

    const auto second = runModem(peer);
    // The message that was looked up counts as sent by this run, although its Send belongs to the
    // run before.
    EXPECT_EQ(second.sent, 2) << reason(second);
    const auto sent = peer.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["text"], "only once");
    EXPECT_EQ(sent[1]["text"], "second");
    // One Send and one Create for each message over both runs; a repeated message would make it
    // three.
    EXPECT_EQ(peer.events("send"), 2);
    EXPECT_EQ(peer.events("create"), 2);
    EXPECT_EQ(count("mesoff.DBF"), 0);
    EXPECT_EQ(count("sent.DBF"), 2);
}

// A run that ended between journalling an SMS object and sending it: the next run sends that
// object rather than making another.
TEST_F(ModemRun, AnSmsObjectJournalledButNotSentIsSentByTheNextRun) {
    ModemPeer peer;
    // The interrupted run is built by hand: a row in the outbox, an object at the modem and a log
    // entry joining the two, but no Send.
    queue("1234567", "made, not sent");
    sending::ModemClient client = clientFor(peer);
    sending::Delivery d;
    {
        // Kept in a block of its own so that the outbox is closed again before the run opens it.
        tables::Dataset out("mesoff.DBF");
        out.open();
        out.first();
        d.id = sending::newMessageId();
        d.outboxRecno = static_cast<std::uint32_t>(out.recordNumber());
        // Record number and fingerprint together tie the entry to this row, so the run can tell
        // that the object belongs to it.
        d.fingerprint = sending::handover::fingerprintOf(tables::readMessage(out));
    }
    d.number = "+380501234567";
    d.textPrint = sending::fingerprint(sending::kFingerprintStart, "made, not sent");
    // Number and text are the same as a run would make for this row with country code 38 and
    // operator code 050.
    d.smsPath = client.create(client.modems()[0].path, d.number, "made, not sent", true);
    // The log is a temporary that ends with the statement, so the run opens the file after this
    // entry has been handed over.
    sending::DeliveryLog(folder / "delivery.log").handing(d);

    const auto report = runModem(peer);
    EXPECT_EQ(report.sent, 1) << reason(report);
    // The one Create is the test's own call above, so the run made none.
    EXPECT_EQ(peer.events("create"), 1);
    ASSERT_EQ(peer.sent().size(), 1u);
    EXPECT_EQ(peer.sent()[0]["path"], d.smsPath);
}

// A power cut that kept the log's line of a message sent and archived, and lost its deletion
// from the outbox: the next run deletes it, archived once, and sends nothing.
TEST_F(ModemRun, AMessageTheLogSaysWasSentAndArchivedIsOnlyTakenOutOfTheOutbox) {
    ModemPeer peer;
    queue("1234567", "sent before the cut");
    tables::MessageRecord record;
    {
        tables::Dataset out("mesoff.DBF"), sent("sent.DBF");
        out.open();
        out.first();
        record = tables::readMessage(out);
        sent.open();
        // Puts the message in the archive while its outbox row stays, which is how the tables look
        // when the deletion is lost.
        sending::handover::archiveOnce(sent, record, std::nullopt);
    }
    sending::Delivery d;
    d.id = sending::newMessageId();
    d.outboxRecno = 1;
    d.fingerprint = sending::handover::fingerprintOf(record);
    d.number = "+380501234567";
    // No SMS has been made on this double, so the path leads to nothing: the run has to go by the
    // log.
    d.smsPath = "/org/freedesktop/ModemManager1/SMS/9";
    {
        sending::DeliveryLog cut(folder / "delivery.log");
        cut.handing(d);
        cut.archived(d.id, 1, MessageState::Sent, 1767000000);
        // Flushed and then closed at the end of the block, so the run reads a complete log.
        cut.flush();
    }
    const auto report = runModem(peer);
    // Counted as sent although the modem was not used: the run finished a message that had already
    // gone.
    EXPECT_EQ(report.sent, 1) << reason(report);
    EXPECT_EQ(peer.events("create"), 0);
    EXPECT_EQ(peer.events("send"), 0);
    EXPECT_EQ(count("mesoff.DBF"), 0);
    // Still one row: archiving the message again would make it two.
    EXPECT_EQ(count("sent.DBF"), 1);
}

} // namespace
