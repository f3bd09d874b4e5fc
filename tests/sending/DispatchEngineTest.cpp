// The dispatch engine on real tables in a temporary folder against the real test server:
// what stays, what goes, what the user is told, and that nothing goes twice.
#include "DispatchFixture.h"

#include "rules/composer.h"
#include "sending/SendJournal.h"
#include "settings/LanguageFile.h"
#include "tables/Schemas.h"
#include "text/Codepage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

using namespace dispatchtest;
using sending::Dispatch;
using sending::DispatchReport;
using sending::HeldMessage;
using Outcome = DispatchReport::Outcome;

namespace {

// The cases where pipelining changes what goes over the wire, with a server that offers it and one that does not.
class DispatchEnginePipelined : public DispatchEngine, public ::testing::WithParamInterface<bool> {
protected:
    // Sets the fixture's flag in the constructor, before a test body calls startPeer(), so the
    // server is started with the wanted mode.
    DispatchEnginePipelined() { pipelined = GetParam(); }
};

// Runs each parameterised test twice and names the runs OneByOne for false and Pipelining for
// true.
INSTANTIATE_TEST_SUITE_P(Server, DispatchEnginePipelined, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Pipelining" : "OneByOne"); });

TEST_P(DispatchEnginePipelined, TellsEachStepInOrderAndHowTheRunEnded) {
    startPeer();
    // Too long for one message: it goes as two mails with the subjects 1/2 and 2/2. The short one
    // goes whole, with an empty subject.
    queue("1111111", std::string(140, 'b'));
    queue("2222222", "short");
    const DispatchReport report = run();
    EXPECT_EQ(report.outcome, Outcome::Finished);
    EXPECT_EQ(report.sent, 2);
    // The three texts shown for a single mail; they repeat below for both parts and for the second
    // message.
    const std::vector<std::string> perMail = {"Начало отправки", "Передача текста сообщения.", "Сообщение отправлено"};
    std::vector<std::string> expected = {"Соединение..."};
    const auto& s = sink.statuses;
    // The client's own texts while connecting come between "Соединение..." and "Connected".
    const auto connected = std::find(s.begin(), s.end(), "Connected");
    // The iterator is used to cut the list below, so the test cannot go on without it.
    ASSERT_NE(connected, s.end());
    EXPECT_EQ(s.front(), "Соединение...");
    EXPECT_NE(std::find(s.begin(), connected, "Соединение с 127.0.0.1."), connected) << "the client's words too";
    std::vector<std::string> rest(connected + 1, s.end());
    // The message is announced twice, then by part as "1.1". Its second part is announced once
    // before "1.2", and the undivided second message has no part number at all.
    expected = {"Отправка сообщения 1", "Отправка сообщения 1", "Отправка сообщения 1.1"};
    expected.insert(expected.end(), perMail.begin(), perMail.end());
    expected.insert(expected.end(), {"Отправка сообщения 1", "Отправка сообщения 1.2"});
    expected.insert(expected.end(), perMail.begin(), perMail.end());
    expected.insert(expected.end(), {"Отправка сообщения 2", "Отправка сообщения 2"});
    expected.insert(expected.end(), perMail.begin(), perMail.end());
    expected.insert(expected.end(), {"Отключение.", "Отправлено сообщений: 2"});
    EXPECT_EQ(rest, expected);
    EXPECT_EQ(count("sent.DBF"), 2);
    EXPECT_EQ(subjects(), (std::vector<std::string>{"1/2", "2/2", ""}));
}

TEST_P(DispatchEnginePipelined, AMessageRefusedForGoodStaysAndTheOthersGo) {
    startPeer({"--refuse-rcpt", "0502222222@sms.umc.test"});
    queue("1111111", "first");
    queue("2222222", "refused");
    queue("3333333", "third");
    const DispatchReport report = run();
    EXPECT_EQ(recipients(), (std::vector<std::string>{"0501111111@sms.umc.test", "0503333333@sms.umc.test"}));
    // A refused recipient does not cost the connection: the third message goes over the same one.
    EXPECT_EQ(peer->connections(), 1);
    EXPECT_EQ(report.outcome, Outcome::Finished);
    EXPECT_EQ(report.sent, 2);
    // A held message counts among the waiting ones as well; it is the same single record in both
    // figures.
    EXPECT_EQ(report.waiting, 1);
    ASSERT_EQ(report.held.size(), 1u);
    EXPECT_EQ(report.held[0].reason, HeldMessage::Reason::Refused);
    // The record's number in the outbox, which is also what the list shown to the user begins its
    // line with.
    EXPECT_EQ(report.held[0].number, 2);
    EXPECT_EQ(report.held[0].reply, "550 5.1.1 Recipient <0502222222@sms.umc.test> unknown");
    EXPECT_EQ(sink.statuses.back(), "Отправлено сообщений: 2, не отправлено: 1 (см. список)");
    const std::string list = codepage::cp1251ToUtf8(heldMessagesText(report, StringCatalogue()));
    EXPECT_EQ(list, "Не отправлено сообщений: 1. Они остались в \"Исходящих\":\n"
                    "2. Номер 2222222, оператор \"UMC   050\": 550 5.1.1 Recipient <0502222222@sms.umc.test> unknown");
    EXPECT_EQ(count("mesoff.DBF"), 1);
    EXPECT_EQ(count("sent.DBF"), 2);
}

// Puts text into a field of a record byte for byte, as a program without our checks may.
void writeFieldAsAnotherProgram(const std::filesystem::path& table, int recno, const std::string& name,
                                const std::string& text) {
    // Opened for reading and writing so that the table is changed in place and not cut to nothing.
    // The text must fit into the field.
    std::fstream file(table, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char header[32];
    file.read(reinterpret_cast<char*>(header), sizeof header);
    // Both lengths are two bytes with the low one first: the bytes 0x61 and 0x01 make 0x161, that
    // is 353.
    const int headerLength = header[8] | header[9] << 8, recordLength = header[10] | header[11] << 8;
    int offset = 1; // after the deletion flag
    // Goes through the field descriptors, 32 bytes each, after the 32 bytes of the header. The
    // byte 0x0D ends them, and the header's length bounds the loop if it does not come.
    for (int at = 32; at + 32 <= headerLength; at += 32) {
        char field[32];
        file.seekg(at);
        file.read(field, sizeof field);
        if (field[0] == 0x0D)
            break;
        const int width = static_cast<unsigned char>(field[16]);
        // A name takes up to 11 bytes and may fill them with no closing zero, hence strnlen.
        if (std::string(field, strnlen(field, 11)) == name) {
            std::string bytes(static_cast<std::size_t>(width), ' ');
            // Puts the text at the right end of the field with spaces before it: in a field 10
            // wide, "7916 123" gets two leading spaces.
            bytes.replace(bytes.size() - text.size(), text.size(), text);
            // Records have a fixed length and are numbered from 1, so record 6 begins five record
            // lengths after the header. offset then leads past the deletion flag and the fields
            // before this one.
            file.seekp(headerLength + (recno - 1) * recordLength + offset);
            file.write(bytes.data(), width);
            return;
        }
        offset += width;
    }
    // Reached when no descriptor has the name. Nothing has been written, and the test fails
    // instead of running on an unchanged record.
    ADD_FAILURE() << "no field " << name;
}

TEST_F(DispatchEngine, RecordsThatCannotBeAddressedStayAndAreNamed) {
    startPeer();
    // Six records, of which the fifth alone can be sent. They have in turn no number, a zero for a
    // number, no sender, an unknown operator, everything needed, and a number with a space in it.
    queue("", "no number");
    queue("0", "zero");
    queue("1111111", "no sender", "");
    queue("2222222", "gone operator", sender, "Gone   099");
    queue("3333333", "goes");
    queue("9999999", "another program's number");
    writeFieldAsAnotherProgram(folder.path() / "mesoff.DBF", 6, "NOMB", "7916 123"); // not 7916
    const DispatchReport report = run();
    EXPECT_EQ(recipients(), std::vector<std::string>{"0503333333@sms.umc.test"});
    std::vector<HeldMessage::Reason> reasons;
    for (const HeldMessage& h : report.held)
        reasons.push_back(h.reason);
    using R = HeldMessage::Reason;
    // One reason per held record, in the order of the table. The last NoNumber is the sixth
    // record: a number broken by a space is refused whole, since its first digits could be someone
    // else's.
    EXPECT_EQ(reasons, (std::vector<R>{R::NoNumber, R::NoNumber, R::NoSender, R::UnknownOperator, R::NoNumber}));
    EXPECT_EQ(count("mesoff.DBF"), 5);
    EXPECT_EQ(count("sent.DBF"), 1); // nothing unsent is archived as sent
    const std::string list = codepage::cp1251ToUtf8(heldMessagesText(report, StringCatalogue()));
    EXPECT_NE(list.find("3. Номер 1111111, оператор \"UMC   050\": не указан адрес отправителя"), std::string::npos)
        << list;
}

TEST_P(DispatchEnginePipelined, AServerThatClosesAfterTenMailsIsConnectedToAgainAndNothingGoesTwice) {
    // 27 parts and one single mail make 28. At ten per connection that is 10, 10 and 8, hence the
    // three connections expected below.
    startPeer({"--max-per-connection", "10"});
    queue("1111111", textOfParts(27));
    queue("2222222", "after it");
    const DispatchReport report = run();
    EXPECT_EQ(report.outcome, Outcome::Finished);
    EXPECT_EQ(report.sent, 2);
    const auto got = subjects();
    ASSERT_EQ(got.size(), 28u);
    // Compares by position, so the parts must have arrived in order across the reconnections, not
    // just once each.
    for (int j = 1; j <= 27; ++j)
        EXPECT_EQ(got[static_cast<std::size_t>(j - 1)], std::to_string(j) + "/27");
    EXPECT_EQ(peer->connections(), 3);
}

TEST_F(DispatchEngine, AfterARateLimitTheNextRunGoesOnFromTheNextPart) {
    startPeer({"--rate-limit", "10"});
    queue("1111111", textOfParts(27));
    // The journal keeps how far a divided message has come, which lets a later run take over where
    // an earlier one ended.
    const auto journal = folder.path() / "mesoff.jnl";
    for (int runNumber = 1; runNumber <= 3; ++runNumber) {
        SCOPED_TRACE(runNumber);
        const DispatchReport report = run();
        EXPECT_EQ(report.outcome, runNumber < 3 ? Outcome::Failed : Outcome::Finished);
        // The server keeps what it took from all the runs: 10 after the first, 20 after the second
        // and 27 after the third.
        EXPECT_EQ(peer->messages().size(), runNumber < 3 ? 10u * runNumber : 27u);
        // After a failed run the journal must still hold the progress; once the message is gone it
        // must hold nothing.
        EXPECT_EQ(sending::SendJournal(journal).records().empty(), runNumber == 3);
    }
    std::set<std::string> distinct;
    for (const auto& s : subjects())
        distinct.insert(s);
    // 27 mails arrived in all, so 27 different subjects mean that no part is missing and none came
    // twice.
    EXPECT_EQ(distinct.size(), 27u);
    EXPECT_EQ(count("mesoff.DBF"), 0);
}

TEST_F(DispatchEngine, ARecordWhoseTextChangedStartsOver) {
    // The run breaks off after two of three parts, so the journal knows the record as partly sent.
    startPeer({"--rate-limit", "2"});
    queue("1111111", textOfParts(3));
    EXPECT_EQ(run().outcome, Outcome::Failed);
    EXPECT_EQ(subjects(), (std::vector<std::string>{"1/3", "2/3"}));
    {
        // Edits the one record there is. The block ends before the next run so that the table is
        // closed by then.
        tables::Dataset out("mesoff.DBF");
        out.open();
        out.edit();
        out.setFieldText("MESSAGE", textOfParts(2));
        out.post();
    }
    EXPECT_EQ(run().outcome, Outcome::Finished);
    // The new text has two parts. Going on after part 2 of the old text would have sent none of
    // it, so the record's progress must not outlive its text.
    EXPECT_EQ(subjects(), (std::vector<std::string>{"1/3", "2/3", "1/2", "2/2"}));
    EXPECT_TRUE(sending::SendJournal(folder.path() / "mesoff.jnl").records().empty());
}

TEST_P(DispatchEnginePipelined, AStopEndsTheRunAfterTheMailInFlight) {
    // Delays the server's answer at the end of each mail, so that the stop is asked for while the
    // first mail is under way.
    startPeer({"--slow-data-end", "0.1"});
    for (int i = 1; i <= 5; ++i)
        queue(std::to_string(1000000 + i), "message " + std::to_string(i));
    // Filled in by the second argument of run() before the run starts. The sink's callback needs
    // it to reach the dispatch it should stop.
    Dispatch* running = nullptr;
    sink.onStatus = [&](const std::string& s) {
        if (s == "Начало отправки" && running)
            running->stop();
    };
    const DispatchReport report = run(options(), [&](Dispatch& d) { running = &d; });
    EXPECT_EQ(report.outcome, Outcome::Stopped);
    // The mail that had begun is finished and counted, with pipelining too; the four others stay
    // in the outbox.
    EXPECT_EQ(report.sent, 1);
    EXPECT_EQ(report.waiting, 4);
    EXPECT_EQ(peer->messages().size(), 1u);
    EXPECT_EQ(sink.statuses.back(), "Отправка остановлена. Отправлено сообщений: 1, не отправлено: 4");
    // A stopped run still takes leave of the server instead of just dropping the line.
    EXPECT_TRUE(peer->waitForCommand("QUIT", 2000));
}

// Before the next record's first mail goes out, the journal on disk knows that the record the server
// has just taken went whole, so a crash then does not send it again.
TEST_F(DispatchEngine, ARecordTakenBeforeTheNextGoesOutIsJournaledAsSent) {
    startPeer();
    queue("1111111", "first");
    queue("2222222", "second");
    const auto journal = folder.path() / "mesoff.jnl";
    std::optional<std::uint32_t> mark;
    bool seen = false;
    sink.onStatus = [&](const std::string& s) {
        // This status comes twice for a message, so the flag keeps the first moment, before any
        // mail of record 2 goes out.
        if (!seen && s == "Отправка сообщения 2") {
            seen = true;
            // Opens the journal anew from disk, so what is read is what would be left after a
            // crash at this point.
            mark = sending::SendJournal(journal).archiveMark(1);
        }
    };
    EXPECT_EQ(run().outcome, Outcome::Finished);
    // If the status never came, the journal was never looked at, and the checks below would say
    // nothing.
    ASSERT_TRUE(seen);
    // The mark is optional: 0 is the number of archive records before this one was sent, which
    // differs from having no mark at all.
    EXPECT_EQ(mark, 0u) << "record 1 whole, with the archive's count before it";
    EXPECT_TRUE(sending::SendJournal(journal).records().empty());
    EXPECT_EQ(peer->messages().size(), 2u);
}

TEST_F(DispatchEngine, TwoRunsInOneFolderSendEachMessageOnce) {
    // The small delay on each of the 40 mails makes the first run last long enough for the second
    // to start while it is sending.
    startPeer({"--slow-data-end", "0.01"});
    for (int i = 0; i < 40; ++i)
        queue(std::to_string(1000000 + i), "message " + std::to_string(i));
    DispatchReport reports[2];
    std::vector<std::thread> runs;
    for (int r = 0; r < 2; ++r) {
        runs.emplace_back([&, r] {
            // Each thread has its own tables, client and sink, as two copies of the program would.
            // They meet only at the folder's files.
            tables::Dataset out("mesoff.DBF"), sent("sent.DBF");
            sending::SmtpClient ownClient;
            RecordingSink ownSink;
            Dispatch dispatch(out, sent, operators, ownClient, options(), ownSink);
            // r is captured by value, so each thread writes its own element, and the reports are
            // read after both joins.
            reports[r] = dispatch.run();
        });
    }
    for (auto& t : runs)
        t.join();
    const auto got = recipients();
    EXPECT_EQ(got.size(), 40u);
    // 40 arrivals and 40 different recipients together show that nothing was lost and nothing was
    // sent twice.
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), 40u);
    const int busy = (reports[0].outcome == Outcome::Busy) + (reports[1].outcome == Outcome::Busy);
    // The comparisons add up as 0 or 1, so exactly one run was turned away. Which one depends on
    // the threads, and the next line picks it out.
    EXPECT_EQ(busy, 1);
    const DispatchReport& refused = reports[0].outcome == Outcome::Busy ? reports[0] : reports[1];
    EXPECT_EQ(refused.error, "Another copy of Quillpost is sending from this folder");
    EXPECT_EQ(count("mesoff.DBF"), 0);
}

} // namespace

// Each kind of connection trouble names the server and port, says what to look at, and keeps
// the client's own account after that; the message stays in the outbox.
TEST_F(DispatchEngine, ConnectionErrorsNameTheServerAndSayWhatToCheck) {
    using sending::Security;
    // peerOptions shape the server, set() changes the client's settings, and advice is the
    // expected second line of the error. Each case is a mismatch between the two sides.
    struct Case {
        const char* name;
        std::vector<std::string> peerOptions;
        std::function<void(sending::SmtpSettings&)> set;
        const char* advice;
    };
    // Where both sides would wait, the timeouts are cut to 500 ms. A plain client waits for a
    // greeting while a TLS server waits for the client to begin, so nothing else would end that
    // case.
    const Case cases[] = {
        {"nothing listens",
         {},
         [](auto& s) { s.port = smtptest::closedPort(); },
         "Проверьте адрес и порт сервера на странице «Соединение»"},
        {"TLS to a plain port",
         {},
         [](auto& s) { s.security = Security::ImplicitTls; },
         "Порт 465 — SSL/TLS; порты 25 и 587 — STARTTLS"},
        {"plain text to a TLS port",
         {"--implicit-tls"},
         [](auto& s) { s.connectTimeoutMs = 500; },
         "Порт 465 — SSL/TLS; порты 25 и 587 — STARTTLS"},
        {"an untrusted certificate",
         {"--starttls"},
         [](auto& s) { s.security = Security::StartTls; },
         "Сертификат сервера не заверен: проверьте имя сервера; сертификат своего центра сертификации укажите в "
         "переменной QUILLPOST_CA_FILE"},
        {"a refused login",
         {"--require-auth", "me:right"},
         [](auto& s) {
             // The user name is right and the password is not, so the server offers the login and
             // then refuses it.
             s.auth = true;
             s.user = "me";
             s.password = "wrong";
         },
         "Проверьте имя пользователя и пароль SMTP на странице «Соединение»"},
        {"a login asked of a server that offers none",
         {"--no-auth"},
         [](auto& s) {
             // No mechanism is offered, so the trouble lies in the settings and not in the user
             // name or password.
             s.auth = true;
             s.user = "me";
             s.password = "any";
         },
         "Сервер не предлагает входа. Если ему вход не нужен, снимите флажок «Аутентификация SMTP» на странице "
         "«Соединение», а если нужен, выберите защиту STARTTLS."},
        {"no answer in time",
         {"--stall-after", "MAIL"},
         [](auto& s) { s.replyTimeoutMs = 500; },
         "Сервер не ответил вовремя: проверьте подключение к сети и порт сервера"},
    };
    // One record serves all the cases, since it stays in the outbox after each failure.
    queue("1111111", "stays");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startPeer(c.peerOptions);
        sending::DispatchOptions o = options();
        c.set(o.server);
        const DispatchReport report = run(o);
        // The client is shared by the cases. It must let go of its connection so that the next
        // case meets its own server.
        client.disconnect();
        const std::string error = codepage::cp1251ToUtf8(report.error);
        // The error has three parts divided by line ends: server and port, advice, the client's
        // account. If the first line end is missing, first + 1 wraps round to 0, the second search
        // fails too and the check below stops the test.
        const auto first = error.find('\n'), second = error.find('\n', first + 1);
        ASSERT_NE(second, std::string::npos) << error;
        // The port comes from the settings after set() has changed them, so the closed port of the
        // first case is the one that must be named.
        EXPECT_EQ(error.substr(0, first),
                  "Ошибка связи с SMTP-сервером 127.0.0.1, порт " + std::to_string(o.server.port) + ".");
        EXPECT_EQ(error.substr(first + 1, second - first - 1), c.advice);
        EXPECT_NE(error.substr(second + 1).find("127.0.0.1:" + std::to_string(o.server.port)), std::string::npos)
            << error;
        EXPECT_EQ(count("mesoff.DBF"), 1);
    }
}

// With a language file's texts, the whole error speaks that language: the client's account of
// the failure comes from the catalogue too, not in English after the translated lines.
TEST_F(DispatchEngine, AConnectionErrorSpeaksTheInterfaceLanguageThroughout) {
    startPeer();
    sending::DispatchOptions o = options();
    const settings::LanguageFile file =
        settings::readLanguageFile(std::filesystem::path(QP_SOURCE_DIR) / "Languages" / "Ukrainian.lng");
    // Follows the headers: lines go into the catalogue while the last header seen was STRING, and
    // other sections are passed over.
    bool strings = false;
    for (const settings::LanguageLine& line : file.lines) {
        if (line.kind == settings::LanguageLine::Kind::Header)
            strings = line.name == "STRING";
        else if (strings)
            o.texts.set(line.name, line.value, line.hint);
    }
    // Changed after the server was started, so the connection is refused and the error must come
    // from the client.
    o.server.port = smtptest::closedPort();
    queue("1111111", "stays");
    const std::string error = codepage::cp1251ToUtf8(run(o).error);
    EXPECT_NE(error.find("Немає з'єднання з 127.0.0.1:" + std::to_string(o.server.port) + ": з'єднання відхилено"),
              std::string::npos)
        << error;
    // Together with the next check, makes sure that no English wording of the client is left in
    // the message.
    EXPECT_EQ(error.find("Cannot"), std::string::npos) << error;
    EXPECT_EQ(error.find("refused"), std::string::npos) << error;
}

namespace {

// Against Debian's Postfix with its strict checks, started by tests/peers/postfix_check.sh,
// which names its port in QP_POSTFIX_PORT; skipped without it.
class PostfixPeer : public DispatchEngine {
protected:
    void SetUp() override {
        const char* port = std::getenv("QP_POSTFIX_PORT");
        if (!port)
            GTEST_SKIP() << "run by tests/peers/postfix_check.sh";
        server.host = "127.0.0.1";
        server.port = std::atoi(port);
        server.security = sending::Security::None;
        server.connectTimeoutMs = server.replyTimeoutMs = 10000;
    }
    // portOffset is added to the base port and picks one of the server's listeners with different
    // limits; the tests use 0, 1 and 2. A pace of 0 is the default, for runs that set no pace.
    DispatchReport runThere(int maxSymbols = 159, bool cyrillic = false, int portOffset = 0, int pace = 0) {
        sending::DispatchOptions o;
        o.server = server;
        o.server.port += portOffset;
        o.maxSymbols = maxSymbols;
        o.cyrillic = cyrillic;
        o.pacePerMinute = pace;
        return run(o);
    }
    sending::SmtpSettings server;
};

TEST_F(PostfixPeer, TakesTheMailsWithItsStrictChecks) {
    // The three texts strain different things: letters beyond ASCII, a line too long to pass
    // unbroken, and a dot at the start of a line, which SMTP requires to be doubled on the way.
    queue("1111111", codepage::utf8ToCp1251("Привет, это кириллица"));
    queue("2222222", std::string(1200, 'x')); // one line past what a relay passes unbroken
    queue("3333333", ".a leading dot");
    // The limit of 1999 symbols keeps the 1200 letters in one mail, so the long line really
    // reaches the server's checks.
    const DispatchReport report = runThere(1999, true);
    EXPECT_EQ(report.outcome, Outcome::Finished) << report.error;
    EXPECT_EQ(report.sent, 3) << report.error;
    EXPECT_TRUE(report.held.empty());
}

TEST_F(PostfixPeer, ARecipientRateLimitIsOutlastedRunByRunWithoutRepeats) {
    queue("1111111", textOfParts(27));
    int runs = 0;
    DispatchReport report;
    // Runs again after each failure, up to five times, so a limit that never lifts ends in a
    // failed check and not in an endless loop.
    do {
        if (runs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(8500)); // the rate limit's time unit
        report = runThere();
        ++runs;
    } while (report.outcome == Outcome::Failed && runs < 5);
    EXPECT_EQ(report.outcome, Outcome::Finished) << report.error;
    // 27 parts at ten per time unit need at least three runs: 10, 10 and 7.
    EXPECT_GE(runs, 3); // ten parts per time unit at most; the log shows each of the 27 taken once
    // With nothing left to remember the journal file itself is removed, not merely emptied.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "mesoff.jnl"));
    EXPECT_EQ(count("mesoff.DBF"), 0);
}

// Three mails per time unit (8 s) from one client; the fourth MAIL gets 450 "too much mail".
// At a pace under the limit the rest goes in one run.
TEST_F(PostfixPeer, AMessageRateLimitEndsTheRunAndThePaceKeepsUnderIt) {
    for (int i = 1; i <= 6; ++i)
        queue(std::to_string(1111111 * i), "message " + std::to_string(i));
    DispatchReport report = runThere(159, false, 1);
    EXPECT_EQ(report.outcome, Outcome::Failed);
    // Three whole messages have left the outbox by now, so the second run has exactly the other
    // three to send.
    EXPECT_EQ(report.sent, 3) << report.error;
    EXPECT_NE(report.error.find("450 4.7.1"), std::string::npos) << report.error;
    std::this_thread::sleep_for(std::chrono::milliseconds(8500)); // the rate limit's time unit
    // 60 seconds divided by 20 mails gives the 3 seconds. Mails at 0, 3 and 6 seconds are three
    // within the 8 seconds, which the limit still allows.
    report = runThere(159, false, 1, 20);                         // one mail in 3 s
    EXPECT_EQ(report.outcome, Outcome::Finished) << report.error;
    EXPECT_EQ(report.sent, 3);
    EXPECT_EQ(count("mesoff.DBF"), 0);
}

// Postfix ends an idle session after one second with 421: at one mail in two seconds every
// connection takes one mail, and each one that delivered renews the budget of reconnections.
TEST_F(PostfixPeer, AServerThatEndsTheSessionAfterEveryMailGetsThemAllInOneRun) {
    for (int i = 1; i <= 6; ++i)
        queue(std::to_string(1111111 * i), "message " + std::to_string(i));
    // A pace of 30 per minute leaves 2 seconds between mails, longer than the idle second the
    // server grants. The client must therefore reconnect before each of the later mails.
    const DispatchReport report = runThere(159, false, 2, 30);
    EXPECT_EQ(report.outcome, Outcome::Finished) << report.error;
    // Six mails need more connections than a small fixed budget would give, so a delivery has to
    // count as progress for the run to finish.
    EXPECT_EQ(report.sent, 6);
    EXPECT_EQ(count("mesoff.DBF"), 0);
}

} // namespace
