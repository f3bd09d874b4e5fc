// delivery.log: what it keeps of the phone's and the modem's messages, and its compaction.
#include "sending/DeliveryLog.h"
#include "DispatchFixture.h"
#include "sending/HandOver.h"
#include "sending/PhoneDispatch.h"

namespace {

using sending::Delivery;
using sending::DeliveryLog;
using sending::MessageState;

// A fixed moment handed to compactLog, so that the ages of the log's lines are worked out from it
// and not from the machine's clock.
constexpr std::int64_t kNow = 1767000000;

// The tests write delivery.log as raw text, put real records into the outbox and archive tables,
// and read the log back through DeliveryLog. The record numbers and fingerprints returned by add()
// tie the log's lines to those tables.
class DeliveryLogFile : public dispatchtest::DispatchEngine {
protected:
    std::filesystem::path file() const { return folder / "delivery.log"; }

    // A record in the table, returned with its number and fingerprint.
    std::pair<std::uint32_t, std::uint64_t> add(const char* table, const std::string& text) {
        tables::Dataset t(table);
        t.open();
        tables::MessageRecord r;
        r.nomb = "1234567";
        r.oper = "UMC   050";
        r.message = text;
        r.from = dispatchtest::sender;
        t.insert();
        tables::writeMessage(t, r);
        t.post();
        // The number is read after post(), once the inserted record is in the table. The
        // fingerprint is computed from the record in memory, not from what the table gives back.
        return {static_cast<std::uint32_t>(t.recordNumber()), sending::handover::fingerprintOf(r)};
    }
    void remove(const char* table, std::uint32_t recno) {
        tables::Dataset t(table);
        t.open();
        // deleteRecord() works on the current record, so the dataset has to be moved to the wanted
        // one first.
        t.setRecordNumber(static_cast<int>(recno));
        t.deleteRecord();
    }
    static std::string hex(std::uint64_t v) {
        // Room for sixteen digits and the closing zero. The padding gives small values the full
        // width too: 0x2 becomes 0000000000000002.
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
        return text;
    }
    static std::string status(const DeliveryLog& log) {
        // With an empty catalogue the built-in Russian texts are used. They are in cp1251 and have
        // to become UTF-8 to be compared with the literals here.
        return codepage::cp1251ToUtf8(sending::deliveryStatesText(log, StringCatalogue()));
    }
    static std::size_t lineCount(const std::filesystem::path& f) {
        const std::string text = testutil::readFile(f);
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
};

TEST_F(DeliveryLogFile, KeepsTheModemsObjectsAndWhatItNoLongerKnowsAndPassesOverCutLines) {
    // An H line hands a message over, an A line holds the answer to it, an S line a later state,
    // and the G line settles m1. The last line breaks off inside its state word and has no line
    // end.
    testutil::writeFile(file(), "quillpost delivery log 1\n"
                                "H p1 1 00000000000000aa 0 +380501111111\n"
                                "A p1 1 Sent 100\n"
                                "H m1 2 00000000000000bb 1 +380502222222 /org/freedesktop/ModemManager1/SMS/4 "
                                "00000000000000cc\n"
                                "A m1 2 Sent 101\n"
                                "G m1 102\n"
                                "H m2 3 00000000000000dd 2 +380503333333 /org/freedesktop/ModemManager1/SMS/5\n"
                                "S p1 Deliv");
    const DeliveryLog log(file());
    const auto all = log.deliveries();
    ASSERT_EQ(all.size(), 2u); // m2 lacks its text's fingerprint: a cut line
    EXPECT_EQ(all[0].via(), sending::Via::Phone);
    // p1 keeps the Sent of its A line, because the broken "S p1 Deliv" is passed over.
    EXPECT_EQ(all[0].state, MessageState::Sent);
    EXPECT_EQ(all[1].smsPath, "/org/freedesktop/ModemManager1/SMS/4");
    EXPECT_EQ(all[1].textPrint, 0xccu);
    // Both messages are in the state Sent; what settles m1 is its G line, which also moves its
    // time from 101 to 102.
    EXPECT_TRUE(all[1].settled);
    EXPECT_EQ(all[1].time, 102);
    EXPECT_EQ(log.unfinished(sending::Via::Phone).size(), 1u);
    EXPECT_TRUE(log.unfinished(sending::Via::Modem).empty());
    // The way a message went is part of the lookup: the same record and fingerprint give nothing
    // when asked for as the phone's.
    EXPECT_EQ(log.lastHanding(2, 0xbb, sending::Via::Phone), nullptr);
    EXPECT_TRUE(log.lastHanding(2, 0xbb, sending::Via::Modem)->done);
}

TEST_F(DeliveryLogFile, CompactionDropsOnlyWhatNoOneNeedsAndStatusSaysTheSameOfTheRest) {
    const auto [keptArchive, keptPrint] = add("sent.DBF", "archived, delivered");
    const auto [goneArchive, gonePrint] = add("sent.DBF", "archive record deleted");
    remove("sent.DBF", goneArchive);
    const auto [waiting, waitingPrint] = add("mesoff.DBF", "handed over when the run ended");
    const auto [cleared, clearedPrint] = add("mesoff.DBF", "deleted by the user after a crash");
    remove("mesoff.DBF", cleared);
    // One second past the time for which a final state without an archive record is kept, so
    // oldfinal falls just outside the limit. newfinal, 60 seconds old, is well inside it.
    const std::int64_t old = kNow - sending::handover::kUnarchivedStateKeptSeconds - 1;
    std::string text = "quillpost delivery log 1\n";
    auto h = [&](const char* id, std::uint32_t recno, std::uint64_t print, const char* number) {
        text += std::string("H ") + id + " " + std::to_string(recno) + " " + hex(print) + " 0 " + number + "\n";
    };
    h("keep1", 1, keptPrint, "+380500000001");
    // The number in the A line is the archive record's. keep1 and drop1 differ in that the record
    // of keep1 is still in sent.DBF; a 0, as for onway, means there is none.
    text += "A keep1 " + std::to_string(keptArchive) + " Sent 100\nS keep1 Delivered 200\n";
    h("drop1", 2, 0x2, "+380500000002");
    text += "A drop1 " + std::to_string(goneArchive) + " Sent 100\nS drop1 Failed 200\n";
    h("onway", 3, 0x3, "+380500000003");
    text += "A onway 0 Pending 100\nS onway Processed 150\nS onway Sent 300\n";
    // Neither handing has an answer. What tells them apart is the outbox: the record of inflight
    // is still there with the same fingerprint, while that of orphan was deleted.
    h("inflight", waiting, waitingPrint, "+380500000004");
    h("orphan", cleared, clearedPrint, "+380500000005");
    h("oldfinal", 6, 0x6, "+380500000006");
    text += "A oldfinal 0 Sent " + std::to_string(old) + "\nS oldfinal Delivered " + std::to_string(old) + "\n";
    h("newfinal", 7, 0x7, "+380500000007");
    text += "A newfinal 0 Delivered " + std::to_string(kNow - 60) + "\n";
    testutil::writeFile(file(), text);
    std::string before;
    {
        DeliveryLog log(file());
        before = status(log);
        tables::Dataset out("mesoff.DBF"), sent("sent.DBF");
        out.open();
        sent.open();
        sending::handover::compactLog(log, out, sent, kNow);
        // The log in memory after compaction must tell the same as one read afresh from the
        // rewritten file.
        EXPECT_EQ(status(log), status(DeliveryLog(file())));
    }
    const DeliveryLog after(file());
    std::vector<std::string> ids;
    for (const Delivery& d : after.deliveries())
        ids.push_back(d.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"keep1", "onway", "inflight", "newfinal"}));
    // The header, then two lines each for keep1 and onway, one for inflight, which has no answer,
    // and two for newfinal: 8 lines out of 18. The several states of a message shrink to its
    // latest.
    EXPECT_EQ(lineCount(file()), 1u + 2 + 2 + 1 + 2);
    EXPECT_FALSE(after.lastHanding(waiting, waitingPrint)->done);
    // onway is the one still waiting for a state. inflight was never answered, so it is not listed
    // here although it is not done.
    EXPECT_EQ(after.unfinished().size(), 1u);
    EXPECT_EQ(after.unfinished()[0].state, MessageState::Sent);
    const std::string now = status(after);
    for (const char* gone : {"+380500000002", "+380500000005", "+380500000006"})
        EXPECT_EQ(now.find(gone), std::string::npos) << now;
    for (const char* line : {"1. +380500000001: доставлено", "-. +380500000003: отправлено",
                             "-. +380500000004: передаётся телефону", "-. +380500000007: доставлено"})
        EXPECT_NE(now.find(line), std::string::npos) << now;
    // Each kept message reads as it did.
    std::string keptBefore;
    // Rebuilds the earlier status text line by line, leaving out the three dropped numbers, so the
    // comparison below also covers the order and wording of what stays.
    for (std::size_t at = 0, end; (end = before.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = before.substr(at, end - at + 1);
        if (line.find("+380500000002") == std::string::npos && line.find("+380500000005") == std::string::npos &&
            line.find("+380500000006") == std::string::npos)
            keptBefore += line;
    }
    EXPECT_EQ(now, keptBefore);

    // With little to drop the file stays as it is.
    const std::string compacted = testutil::readFile(file());
    // The added line makes onway final but recent, so no message may go and just one line could be
    // saved. The file must stay the same to the byte.
    testutil::writeFile(file(), compacted + "S onway Delivered " + std::to_string(kNow - 10) + "\n");
    DeliveryLog log(file());
    tables::Dataset out("mesoff.DBF"), sent("sent.DBF");
    out.open();
    sent.open();
    sending::handover::compactLog(log, out, sent, kNow);
    EXPECT_EQ(testutil::readFile(file()), compacted + "S onway Delivered " + std::to_string(kNow - 10) + "\n");
}

} // namespace
