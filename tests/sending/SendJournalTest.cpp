// The send journal as a crash, a full disk or another program leaves it: what the server took is
// never sent again, and a message the journal cannot vouch for is never skipped.
#include "SmtpTestSupport.h"

#include "sending/Dispatch.h"
#include "sending/SendJournal.h"
#include "tables/Dataset.h"
#include "tables/Schemas.h"
#include "text/Codepage.h"
#include "util/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/resource.h>

using sending::Dispatch;
using sending::DispatchReport;
using Outcome = DispatchReport::Outcome;
namespace fs = std::filesystem;

namespace {

class StatusSink : public sending::DispatchSink {
public:
    void status(const std::string& text) override {
        if (onStatus)
            onStatus(codepage::cp1251ToUtf8(text));
    }
    void connected() override {}
    std::function<void(const std::string&)> onStatus;
};

class JournalRun : public ::testing::Test {
protected:
    JournalRun() : cwd(folder.path()) {
        tables::createAllTables(folder.path());
        operators = {tables::OperatorEntry::make("UMC", "050", "@sms.umc.test")};
        peer = std::make_unique<testutil::SmtpPeer>(std::vector<std::string>{});
    }

    static void queue(const std::string& message) {
        tables::Dataset out("mesoff.DBF");
        out.open();
        out.insert();
        out.setFieldText("NOMB", "1234567");
        out.setFieldText("OPER", "UMC   050");
        out.setFieldText("MESSAGE", message);
        out.setFieldText("FROM", "sender@mail.test");
        out.post();
    }

    DispatchReport run(int checkpointEvery = 32) {
        sending::DispatchOptions o;
        o.server = smtptest::settingsFor(*peer);
        o.checkpointEvery = checkpointEvery;
        tables::Dataset out("mesoff.DBF"), sent("sent.DBF");
        sending::SmtpClient client;
        Dispatch dispatch(out, sent, operators, client, o, sink);
        return dispatch.run();
    }

    // The texts of a table's live records, in file order.
    static std::vector<std::string> messages(const char* table) {
        tables::Dataset t(table);
        t.open();
        std::vector<std::string> out;
        for (t.first(); !t.eof(); t.next())
            out.push_back(t.fieldText("MESSAGE"));
        return out;
    }

    // The text of every mail the server took, after its header.
    std::vector<std::string> bodies() const {
        std::vector<std::string> out;
        for (const auto& m : peer->messages()) {
            std::string body = m.data.substr(m.data.find("\r\n\r\n") + 4);
            body.erase(body.find_last_not_of("\r\n") + 1);
            out.push_back(body);
        }
        return out;
    }

    // The folder's files as they are now.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(folder.path()))
            files[e.path().filename().string()] = testutil::readFile(e.path());
        return files;
    }
    void restore(const std::map<std::string, std::string>& files) const {
        for (const auto& e : fs::directory_iterator(folder.path()))
            fs::remove(e.path());
        for (const auto& [name, bytes] : files)
            testutil::writeFile(folder / name, bytes);
    }

    testutil::TempDir folder;
    testutil::WorkingFolder cwd;
    tables::OperatorList operators;
    std::unique_ptr<testutil::SmtpPeer> peer;
    StatusSink sink;
};

// The journal flushes each acceptance before the record is archived; the archive records go to disk
// before the outbox deletions, and both before the journal forgets. A cut between any two of those
// steps, rebuilt here from the files at the steps, sends nothing twice and archives each message once.
TEST_F(JournalRun, ACutAroundTheDeletionOfSentRecordsSendsNothingTwice) {
    queue("one");
    queue("two");
    queue("three");
    const auto initial = snapshot();
    // Records 1 and 2 taken and journaled, not yet archived (the same mails give the same journal lines).
    std::map<std::string, std::string> journaled, checkpointed;
    sink.onStatus = [&](const std::string& s) {
        if (s == "Отправка сообщения 3")
            journaled = snapshot();
    };
    ASSERT_EQ(run(32).outcome, Outcome::Finished);
    restore(initial);
    // Records 1 and 2 archived and deleted together, and forgotten.
    sink.onStatus = [&](const std::string& s) {
        if (s == "Отправка сообщения 3")
            checkpointed = snapshot();
    };
    ASSERT_EQ(run(2).outcome, Outcome::Finished);
    ASSERT_FALSE(journaled.empty());
    ASSERT_FALSE(checkpointed.empty());
    sink.onStatus = nullptr;

    const auto mixed = [&](std::initializer_list<const char*> later) {
        std::map<std::string, std::string> files = journaled;
        for (const char* name : later)
            files[name] = checkpointed.at(name);
        return files;
    };
    const struct {
        const char* moment;
        std::map<std::string, std::string> files;
    } cases[] = {
        {"after the last part was journaled, before the archive records", journaled},
        {"after the archive records, before the deletions", mixed({"sent.DBF", "sent.dbt"})},
        {"after the deletions, before the journal forgot", mixed({"sent.DBF", "sent.dbt", "mesoff.DBF", "mesoff.dbt"})},
        {"after the journal forgot", checkpointed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moment);
        restore(c.files);
        const std::size_t before = peer->messages().size();
        EXPECT_EQ(run(2).outcome, Outcome::Finished);
        const std::vector<std::string> all = bodies();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
                  (std::vector<std::string>{"three"}));
        EXPECT_EQ(messages("sent.DBF"), (std::vector<std::string>{"one", "two", "three"}));
        EXPECT_TRUE(messages("mesoff.DBF").empty());
    }
}

// Another program packed the outbox and gave record 1 to a new message: the entry that remembers the
// old message's mails is not taken for the new one.
TEST_F(JournalRun, AnEntryForARecordNumberAnotherProgramReusedIsDropped) {
    testutil::writeFile(folder / "mesoff.jnl", "quillpost send journal 2\nA 1 0123456789abcdef 1 0\n");
    queue("a new message");
    EXPECT_EQ(run().outcome, Outcome::Finished);
    EXPECT_EQ(bodies(), (std::vector<std::string>{"a new message"}));
    EXPECT_TRUE(sending::SendJournal(folder / "mesoff.jnl").records().empty());
    EXPECT_EQ(messages("sent.DBF"), (std::vector<std::string>{"a new message"}));
}

// A journal of the former version (one line per record, replaced whole) is read and carried on.
TEST_F(JournalRun, AJournalOfTheFormerVersionIsGoneOnFrom) {
    peer = std::make_unique<testutil::SmtpPeer>(std::vector<std::string>{"--rate-limit", "1"});
    queue(std::string(150, 'a') + " " + std::string(150, 'b'));
    EXPECT_EQ(run().outcome, Outcome::Failed);
    ASSERT_EQ(peer->messages().size(), 1u);
    const std::string first = bodies().front();
    std::ifstream in(folder / "mesoff.jnl");
    std::string line, old = "quillpost send journal 1\n";
    while (std::getline(in, line))
        if (line.rfind("A ", 0) == 0)
            old += line.substr(2) + "\n";
    testutil::writeFile(folder / "mesoff.jnl", old);
    peer = std::make_unique<testutil::SmtpPeer>(std::vector<std::string>{});
    EXPECT_EQ(run().outcome, Outcome::Finished);
    const std::vector<std::string> rest = bodies();
    EXPECT_FALSE(rest.empty());
    EXPECT_EQ(std::count(rest.begin(), rest.end(), first), 0) << "the first part went in the earlier run";
}

TEST_F(JournalRun, AJournalThatCannotBeWrittenStopsTheRunBeforeTheFirstMail) {
    queue("one");
    fs::create_directory(folder / "mesoff.jnl"); // stands in for a folder that takes no new file
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DispatchReport report = run();
        EXPECT_EQ(report.outcome, Outcome::Failed);
        EXPECT_NE(codepage::cp1251ToUtf8(report.error).find("журнал отправки \"mesoff.jnl\""), std::string::npos)
            << codepage::cp1251ToUtf8(report.error);
    }
    EXPECT_TRUE(peer->messages().empty());
    EXPECT_EQ(messages("mesoff.DBF"), (std::vector<std::string>{"one"}));
}

// The disk fills while the journal grows: the mail the server took cannot be remembered, so the record
// leaves the outbox at once, and no later run, on the same full disk or a freed one, sends any of it again.
TEST_F(JournalRun, AJournalWriteThatFailsAfterAMailWasTakenEndsTheRunAndNoRunSendsItAgain) {
    queue(std::string(150, 'a') + " " + std::string(150, 'b') + " " + std::string(150, 'c'));
    std::string filler = "quillpost send journal 2\n";
    while (filler.size() < 16000)
        filler += "R\n";
    testutil::writeFile(folder / "mesoff.jnl", filler);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    // Room for the run's first line and one acceptance, not two.
    const rlimit full{filler.size() + 40, before.rlim_max};
    setrlimit(RLIMIT_FSIZE, &full);
    const DispatchReport report = run();
    setrlimit(RLIMIT_FSIZE, &before);
    EXPECT_EQ(report.outcome, Outcome::Failed);
    EXPECT_NE(codepage::cp1251ToUtf8(report.error).find("журнал отправки \"mesoff.jnl\" не удалось записать"),
              std::string::npos)
        << codepage::cp1251ToUtf8(report.error);
    EXPECT_EQ(peer->messages().size(), 2u);
    EXPECT_TRUE(messages("mesoff.DBF").empty());
    for (int attempt = 0; attempt < 3; ++attempt)
        run();
    EXPECT_EQ(peer->messages().size(), 2u);
}

} // namespace
