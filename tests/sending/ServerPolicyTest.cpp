// What real servers' policies do to a run: a cap of mails per connection, refusals of the
// whole session, rate limits, a 421 after the text, a DATA taken after every recipient was
// refused, and what the user is told about a message that was partly delivered.
#include "DispatchFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

using namespace dispatchtest;
using sending::HeldMessage;
using Outcome = DispatchReport::Outcome;

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t pos = 0; pos <= text.size();) {
        const std::size_t nl = std::min(text.find('\n', pos), text.size());
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

class ServerPolicy : public DispatchEngine, public ::testing::WithParamInterface<bool> {
protected:
    ServerPolicy() { pipelined = GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Server, ServerPolicy, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Pipelining" : "OneByOne"); });

// A connection that delivered mail renews the budget of reconnections: only connections
// that deliver nothing count against it.
TEST_P(ServerPolicy, FortyMessagesGoInOneRunUnderACapOfTwoPerConnectionEachOnce) {
    startPeer({"--max-per-connection", "2"});
    for (int i = 0; i < 40; ++i)
        queue(std::to_string(1000000 + i), "message " + std::to_string(i));
    const DispatchReport report = run();
    EXPECT_EQ(report.outcome, Outcome::Finished) << report.error;
    EXPECT_EQ(report.sent, 40);
    const auto got = recipients();
    EXPECT_EQ(got.size(), 40u);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), 40u);
    EXPECT_EQ(peer->connections(), 20);
    EXPECT_EQ(count("mesoff.DBF"), 0);
}

// The server closes the line after the text with 421: it did not take that mail, which goes
// again on a new connection, and the run goes on.
TEST_P(ServerPolicy, A421AfterTheTextSendsThatMailAgainOnANewConnection) {
    startPeer({"--421-at-data-end", "2"});
    queue("1111111", "first");
    queue("2222222", "second");
    queue("3333333", "third");
    const DispatchReport report = run();
    EXPECT_EQ(report.outcome, Outcome::Finished) << report.error;
    EXPECT_EQ(report.sent, 3);
    EXPECT_EQ(recipients(), (std::vector<std::string>{"0501111111@sms.umc.test", "0502222222@sms.umc.test",
                                                      "0503333333@sms.umc.test"}));
    EXPECT_EQ(peer->connections(), 2);
}

// The budget is exactly maxReconnects connections that deliver nothing, with waits that grow
// fourfold (20, 80, 320 ms here), so that the tries do not count against a server's limit.
TEST_F(DispatchEngine, TheReconnectLimitIsExactlyTheSettingAndTheWaitsGrow) {
    struct Case {
        int maxReconnects;
        long long leastMs;
    } cases[] = {{0, 0}, {1, 20}, {3, 20 + 80 + 320}};
    queue("1111111", "stays");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxReconnects);
        startPeer({"--mail-421", "4.3.2 Try again later"});
        sending::DispatchOptions o = options();
        o.reconnectPauseMs = 20;
        o.maxReconnects = c.maxReconnects;
        DispatchReport report;
        const long long ms = smtptest::millisecondsOf([&] { report = run(o); });
        EXPECT_EQ(report.outcome, Outcome::Failed);
        EXPECT_EQ(peer->connections(), 1 + c.maxReconnects);
        EXPECT_GE(ms, c.leastMs);
        EXPECT_EQ(count("mesoff.DBF"), 1);
    }
}

// Only connections in a row that deliver nothing count: three of them, a connection that
// delivers, and three more, with a budget of three, and every mail goes.
TEST_F(DispatchEngine, ConnectionsThatDeliverRenewTheBudgetAndOnlyThoseInARowCount) {
    startPeer({"--max-per-connection", "1", "--mail-421-on", "2,3,4,6,7,8"});
    queue("1111111", "first");
    queue("2222222", "second");
    queue("3333333", "third");
    sending::DispatchOptions o = options();
    o.reconnectPauseMs = 5;
    const DispatchReport report = run(o);
    EXPECT_EQ(report.outcome, Outcome::Finished) << report.error;
    EXPECT_EQ(recipients().size(), 3u);
    EXPECT_EQ(peer->connections(), 9);
}

// A refusal that concerns the session ends the run at the first mail with what to change; the
// outbox stays as it was and the connection is not kept for a next run with other settings.
TEST_F(DispatchEngine, ARefusalOfTheWholeSessionEndsTheRunAtOnceWithAdvice) {
    struct Case {
        const char* name;
        std::vector<std::string> peerOptions;
        const char* advice;
        const char* reply; // how the server's own text begins
    } cases[] = {
        {"530: a login is needed",
         {"--require-auth", "me:pw"},
         "Сервер требует входа: отметьте «Аутентификация SMTP» и укажите имя пользователя и пароль на странице "
         "«Соединение»",
         "530 5.7.0"},
        {"530: STARTTLS is needed",
         {"--starttls", "--require-starttls"},
         "Сервер требует шифрования: выберите защиту STARTTLS на странице «Соединение»",
         "530 Must issue a STARTTLS command first"},
        {"5.7.1 to MAIL",
         {"--refuse-mail", "*"},
         "Сервер не принимает почту от этого отправителя: проверьте адрес отправителя и нужен ли серверу вход "
         "(«Аутентификация SMTP» на странице «Соединение»)",
         "550 5.7.1"},
    };
    for (int i = 0; i < 4; ++i)
        queue(std::to_string(1111111 * (i + 1)), "stays");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startPeer(c.peerOptions);
        const DispatchReport report = run();
        EXPECT_EQ(report.outcome, Outcome::Failed);
        EXPECT_TRUE(report.held.empty());
        const auto lines = linesOf(codepage::cp1251ToUtf8(report.error));
        ASSERT_GE(lines.size(), 3u) << report.error;
        EXPECT_EQ(lines[0], "Ошибка связи с SMTP-сервером 127.0.0.1, порт " + std::to_string(peer->port()) + ".");
        EXPECT_EQ(lines[1], c.advice);
        EXPECT_EQ(lines[2].rfind(c.reply, 0), 0u) << lines[2];
        EXPECT_EQ(commandsStartingWith("MAIL"), 1);
        EXPECT_EQ(peer->connections(), 1);
        EXPECT_FALSE(client.isOpen());
        EXPECT_EQ(count("mesoff.DBF"), 4);
        EXPECT_EQ(sink.statuses.back(), "Отправлено сообщений: 0, не отправлено: 4");
    }
}

// A server that hangs up after refusing mail after mail refuses the session: no new connection
// is tried, and the run ends saying so.
TEST_P(ServerPolicy, AHangUpAfterRepeatedRefusalsEndsTheRun) {
    startPeer({"--refuse-rcpt", "*", "--hard-error-limit", "3"});
    for (int i = 1; i <= 6; ++i)
        queue(std::to_string(1111111 * i), "refused");
    const DispatchReport report = run();
    EXPECT_EQ(report.outcome, Outcome::Failed);
    EXPECT_EQ(peer->connections(), 1);
    EXPECT_GE(report.held.size(), 2u);
    EXPECT_LT(report.held.size(), 6u);
    const auto lines = linesOf(codepage::cp1251ToUtf8(report.error));
    ASSERT_GE(lines.size(), 3u) << report.error;
    const std::string advice = "Сервер отказал " + std::to_string(report.held.size()) +
                               " сообщениям подряд и разорвал соединение: проверьте адрес отправителя и вход на "
                               "странице «Соединение»";
    EXPECT_EQ(lines[1], advice);
    // Pipelined, the 421 may come as the answer to a DATA already sent; then only the closed line is seen.
    if (!pipelined) {
        EXPECT_NE(lines[2].find("421 4.7.0 peer.test Error: too many errors"), std::string::npos) << lines[2];
    }
    EXPECT_EQ(count("mesoff.DBF"), 6);
}

// A 421 that says the server limits the pace ends the run at once: trying again would count
// against the limit. At a pace it takes, the rest goes.
TEST_F(DispatchEngine, ARateLimitEndsTheRunAndAPaceTheServerTakesSendsTheRest) {
    startPeer({"--min-interval", "0.5"});
    for (int i = 1; i <= 4; ++i)
        queue(std::to_string(1111111 * i), "message " + std::to_string(i));
    DispatchReport report = run();
    EXPECT_EQ(report.outcome, Outcome::Failed);
    EXPECT_EQ(report.sent, 1);
    EXPECT_EQ(peer->connections(), 1);
    const auto lines = linesOf(codepage::cp1251ToUtf8(report.error));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Сервер ограничивает скорость отправки — остальное уйдёт в следующий раз");
    EXPECT_EQ(lines[2], "421 4.7.0 Sending rate too high, slow down");
    // No list was shown, so the last line points at none.
    EXPECT_EQ(sink.statuses.back(), "Отправлено сообщений: 1, не отправлено: 3");

    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    sending::DispatchOptions paced = options();
    paced.pacePerMinute = 100; // one every 600 ms
    report = run(paced);
    EXPECT_EQ(report.outcome, Outcome::Finished) << report.error;
    EXPECT_EQ(report.sent, 3);
    EXPECT_EQ(peer->messages().size(), 4u);
    EXPECT_EQ(peer->connections(), 2);
}

// A pipelining server answers DATA before it knows that no recipient is left: the empty text
// is ended at once, so the next mail's commands are not taken for it.
TEST_F(DispatchEngine, DataTakenAfterEveryRecipientWasRefusedIsEndedEmpty) {
    pipelined = true;
    startPeer({"--refuse-rcpt", "0502222222@sms.umc.test", "--data-without-rcpt"});
    queue("1111111", "first");
    queue("2222222", "refused");
    queue("3333333", "third");
    const DispatchReport report = run();
    EXPECT_EQ(report.outcome, Outcome::Finished) << report.error;
    EXPECT_EQ(peer->logged("empty-data", "data"), std::vector<std::string>{""});
    EXPECT_EQ(recipients(), (std::vector<std::string>{"0501111111@sms.umc.test", "0503333333@sms.umc.test"}));
    ASSERT_EQ(report.held.size(), 1u);
    EXPECT_EQ(report.held[0].reply, "550 5.1.1 Recipient <0502222222@sms.umc.test> unknown");
    const auto messages = peer->messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[1].data.find("third"), std::string::npos);
    EXPECT_EQ(messages[1].data.find("MAIL FROM"), std::string::npos);
}

// Without PIPELINING offered, each command waits for the reply to the one before: the peer
// refuses and hangs up on any that comes early, so every mail going through shows it.
TEST_F(DispatchEngine, AServerWithoutPipeliningGetsEachCommandAfterTheLastReply) {
    startPeer();
    queue("1111111", textOfParts(2));
    queue("2222222", "second");
    queue("3333333", "third");
    sending::DispatchOptions o = options();
    o.copies = 2;
    const DispatchReport report = run(o);
    EXPECT_EQ(report.outcome, Outcome::Finished) << report.error;
    EXPECT_TRUE(peer->logged("out-of-turn", "line").empty());
    EXPECT_EQ(peer->messages().size(), 8u);
}

// A message refused at its third part of five: the recipient has parts 1 and 2, and the list says so.
TEST_F(DispatchEngine, AMessageRefusedPartWaySaysWhichPartsWereDelivered) {
    startPeer({"--554-at-data-end", "3"});
    queue("1111111", textOfParts(5));
    const DispatchReport report = run();
    ASSERT_EQ(report.held.size(), 1u);
    EXPECT_EQ(report.held[0].partsDelivered, 2);
    const std::string list = codepage::cp1251ToUtf8(heldMessagesText(report, StringCatalogue()));
    EXPECT_NE(list.find("1. Номер 1111111, оператор \"UMC   050\": 554 5.7.1 Message refused as spam; части 1–2 из 5 "
                        "уже доставлены: они у получателя"),
              std::string::npos)
        << list;
    EXPECT_EQ(sink.statuses.back(), "Отправлено сообщений: 0, не отправлено: 1 (см. список)");
}

} // namespace
