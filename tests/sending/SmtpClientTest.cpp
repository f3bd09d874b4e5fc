/*
 * Runs SmtpClient over loopback against an SmtpPeer, a test server whose options make it refuse,
 * stall, hang up or leave out an extension. A typical test connects with settingsFor(peer), sends
 * one or more mails, and then compares the peer's log of commands and messages with what the
 * client reported. Two outcomes are kept apart throughout: a refusal inside a transaction leaves
 * the connection usable, while a timeout, a stop or a lost line closes it. Peers and clients are
 * local to their test, so the shared plainMail constant carries no state from one to another.
 */
#include "SmtpTestSupport.h"

#include "sending/MailMessage.h"
#include "util/FixedWallClock.h"

#include <gtest/gtest.h>

using namespace smtptest;
using sending::Mail;
using sending::Security;
using sending::SmtpClient;
using sending::SmtpError;
using testutil::SmtpPeer;

namespace {

// The fields are sender, recipient, subject and text; the subject is empty here. Tests that need
// some acceptable mail use this one, so its addresses must differ from those the peers are told to
// refuse.
const Mail plainMail{"me@example.ru", "79161234567@sms.example.ru", "", "Hello"};

// Returns the commands that follow the first EHLO, without the EHLO itself, and nothing if none
// was sent. This lets a test compare a whole session without repeating the greeting.
std::vector<std::string> afterEhlo(const std::vector<std::string>& commands) {
    std::vector<std::string> out;
    bool seen = false;
    for (const auto& c : commands) {
        if (seen)
            out.push_back(c);
        // Set after the push above, so that the EHLO line that turns it on is not copied.
        seen = seen || c.rfind("EHLO", 0) == 0;
    }
    return out;
}

} // namespace

// Two mails must share one connection, each with its own MAIL, RCPT and DATA, and the texts must
// arrive byte for byte.
TEST(SmtpClient, SendsWholeTransactionsOverOneConnection) {
    const std::time_t now = 1766369444;
    const testutil::FixedWallClock clock(now);
    SmtpPeer peer;
    SmtpClient client;
    std::vector<std::string> events;
    // The callbacks and the status texts go into one list, so the comparison at the end checks
    // their order relative to each other and not just that they came. The last callback is left
    // unset.
    client.setEvents({[&] { events.push_back("connected"); }, [&](const std::string& s) { events.push_back(s); },
                      [&] { events.push_back("begin"); }, [&] { events.push_back("end"); }, nullptr});
    client.connect(settingsFor(peer));
    EXPECT_TRUE(client.isOpen());
    std::string body = ".\xcf\xf0\xe8\xe2\xe5\xf2 \xb8\x98"; // a leading dot, then windows-1251 Cyrillic
    client.send({"me@example.ru", "79161234567@sms.example.ru", "1/2", body});
    client.send({"me@example.ru", "79031112233@sms.example.ru", "2/2", "second"});
    client.disconnect();
    EXPECT_FALSE(client.isOpen());

    // An exact comparison: a second greeting, an extra RSET or a repeated QUIT would fail it.
    EXPECT_EQ(afterEhlo(peer.commands()),
              (std::vector<std::string>{
                  "MAIL FROM:<me@example.ru> BODY=8BITMIME", "RCPT TO:<79161234567@sms.example.ru>", "DATA",
                  "MAIL FROM:<me@example.ru> BODY=8BITMIME", "RCPT TO:<79031112233@sms.example.ru>", "DATA", "QUIT"}));
    EXPECT_EQ(peer.commands().front(), "EHLO client.test");
    EXPECT_EQ(peer.connections(), 1);

    auto messages = peer.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].mailFrom, "me@example.ru");
    EXPECT_EQ(messages[0].recipients, std::vector<std::string>{"79161234567@sms.example.ru"});
    EXPECT_EQ(messages[0].options, "BODY=8BITMIME");
    const std::string& data = messages[0].data;
    // rfind with position 0 can match only at the start, so this pins the order of the header
    // fields up to Date, whose value is checked separately below.
    EXPECT_EQ(data.rfind("Content-Type: text/plain; charset=windows-1251\r\nFrom: me@example.ru\r\nSubject: 1/2\r\n"
                         "To: 79161234567@sms.example.ru\r\nDate: ",
                         0),
              0u);
    // The 6 is four bytes for the blank line before the text and two for the line end after it.
    // The body has 10 bytes, so the last 16 bytes of the data are compared, and the dot must be
    // single again.
    EXPECT_EQ(data.substr(data.size() - body.size() - 6), "\r\n\r\n" + body + "\r\n");
    // The date and the message id come from the libraries' clock.
    EXPECT_NE(data.find("\r\nDate: " + sending::messageDate(now) + "\r\n"), std::string::npos);
    // Just the part up to the dot is pinned; what follows it is left open.
    EXPECT_NE(data.find("Message-ID: <" + std::to_string(now) + "."), std::string::npos) << data;
    // On the wire the leading dot went doubled, and the body bytes unchanged.
    EXPECT_NE(peer.received().find("\r\n\r\n." + body + "\r\n.\r\n"), std::string::npos);

    // The resolving and connecting texts come once, and begin and end enclose each mail, which
    // shows the second mail reused the connection.
    std::vector<std::string> expected{"Resolving hostname 127.0.0.1.",
                                      "Connecting to 127.0.0.1.",
                                      "connected",
                                      "begin",
                                      "Sending the message text.",
                                      "end",
                                      "begin",
                                      "Sending the message text.",
                                      "end",
                                      "Disconnecting."};
    EXPECT_EQ(events, expected);
}

TEST(SmtpClient, LeavesBody8BitMimeOutWhenTheServerDoesNotOfferIt) {
    SmtpPeer peer({"--no-8bitmime"});
    SmtpClient client;
    client.connect(settingsFor(peer));
    client.send(plainMail);
    // This prefix would match with BODY after it too, so the next check is the one that proves the
    // parameter was left out.
    EXPECT_TRUE(hasPrefix(peer.commands(), "MAIL FROM:<me@example.ru>"));
    EXPECT_FALSE(hasPrefix(peer.commands(), "MAIL FROM:<me@example.ru> BODY"));
    ASSERT_EQ(peer.messages().size(), 1u);
}

// The line breaks are removed and the rest is joined, so an address stays inside the one command
// it belongs to.
TEST(SmtpClient, LineBreaksInAddressesCannotAddCommands) {
    SmtpPeer peer;
    SmtpClient client;
    client.connect(settingsFor(peer));
    // The server may refuse what is left of such an address, but as one command line.
    EXPECT_THROW(client.send({"me@example.ru>\r\nRCPT TO:<evil@example.ru", plainMail.to, "", "x"}), SmtpError);
    // Without its line break, DATA becomes the end of the domain, and the peer accepts the address
    // as it stands.
    client.send({plainMail.from, "1@sms.example.ru\r\nDATA", "", "x"});
    EXPECT_TRUE(hasPrefix(peer.commands(), "MAIL FROM:<me@example.ru>RCPT TO:<evil@example.ru>"));
    EXPECT_TRUE(hasPrefix(peer.commands(), "RCPT TO:<1@sms.example.ruDATA>"));
    // Had the break gone through, the peer would have logged a separate command starting like
    // this.
    EXPECT_FALSE(hasPrefix(peer.commands(), "RCPT TO:<evil"));
    EXPECT_TRUE(client.isOpen());
}

TEST(SmtpClient, NothingListeningGivesConnectionRefusedNamingHostAndPort) {
    SmtpClient client;
    auto settings = sending::SmtpSettings{};
    settings.host = "127.0.0.1";
    settings.port = closedPort();
    settings.connectTimeoutMs = 5000;
    EXPECT_EQ(errorOf([&] { client.connect(settings); }),
              "Cannot connect to 127.0.0.1:" + std::to_string(settings.port) + ": connection refused.");
    EXPECT_FALSE(client.isOpen());
    // After a failed connect, send throws and does not try to connect by itself.
    EXPECT_THROW(client.send(plainMail), SmtpError);
}

// Each case stops the connection at a different stage: the greeting, EHLO with HELO, and the
// login. The notSent command belongs to a later stage, so its absence shows that the client went
// no further.
TEST(SmtpClient, RefusalsWhileConnectingCarryTheServerText) {
    struct Case {
        std::vector<std::string> options;
        bool auth;
        std::string password;
        std::string expected; // the tail of the error text
        std::string notSent;  // a command that must not have reached the server
    } cases[] = {
        {{"--refuse-greeting"}, false, "", "refused the connection: 554 5.3.2 No SMTP service here", "EHLO"},
        {{"--refuse-helo"},
         false,
         "",
         "refused the greeting (EHLO and HELO): 550 5.7.1 HELO refused by policy",
         "MAIL"},
        {{"--require-auth", "user:pw"},
         true,
         "wrong",
         "refused the login: 535 5.7.8 Authentication credentials invalid",
         "MAIL"},
    };
    for (const auto& c : cases) {
        SmtpPeer peer(c.options);
        auto settings = settingsFor(peer);
        settings.auth = c.auth;
        settings.user = "user";
        settings.password = c.password;
        SmtpClient client;
        std::string error = errorOf([&] { client.connect(settings); });
        // The prefix is built here because the peer's port is known only once it runs.
        std::string where = "The server 127.0.0.1:" + std::to_string(peer.port()) + " ";
        EXPECT_EQ(error, where + c.expected) << c.options[0];
        EXPECT_FALSE(client.isOpen());
        EXPECT_FALSE(hasPrefix(peer.commands(), c.notSent)) << c.options[0];
    }
}

// The peer refuses HELO as well, so connect still throws; the fallback is seen in the order of the
// logged commands.
TEST(SmtpClient, EhloRefusedFallsBackToHelo) {
    SmtpPeer peer({"--refuse-helo"});
    SmtpClient client;
    EXPECT_THROW(client.connect(settingsFor(peer)), SmtpError);
    auto commands = peer.commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0], "EHLO client.test");
    EXPECT_EQ(commands[1], "HELO client.test");
}

// The peer is given the same windows-1251 bytes as the client, so a login passes only if they
// arrive without conversion. The password contains a colon itself, so the user:password pair has
// to be split at the first one.
TEST(SmtpClient, LogsInWithLoginAndWindowsCyrillicCredentials) {
    std::string user = "\xef\xee\xeb\xfc\xe7\xee\xe2\xe0\xf2\xe5\xeb\xfc"; // "пользователь"
    std::string password = "\xef\xe0\xf0\xee\xeb\xfc:1";                   // "пароль:1"
    SmtpPeer peer({"--require-auth", user + ":" + password});
    auto settings = settingsFor(peer);
    settings.auth = true;
    settings.user = user;
    settings.password = password;
    SmtpClient client;
    client.connect(settings);
    client.send(plainMail);
    EXPECT_TRUE(hasPrefix(peer.commands(), "AUTH LOGIN"));
    EXPECT_EQ(peer.messages().size(), 1u);
}

TEST(SmtpClient, TakesPlainWhenTheServerOffersNoLogin) {
    SmtpPeer peer({"--require-auth", "user:pw", "--auth-mechanisms", "PLAIN"});
    auto settings = settingsFor(peer);
    settings.auth = true;
    settings.user = "user";
    settings.password = "pw";
    SmtpClient client;
    client.connect(settings);
    client.send(plainMail);
    // No authorisation identity: NUL, the user, NUL, the password, as the server decoded them.
    EXPECT_EQ(peer.logged("auth-plain", "decoded"), std::vector<std::string>{std::string("\0user\0pw", 8)});
    EXPECT_FALSE(hasPrefix(peer.commands(), "AUTH LOGIN"));
    EXPECT_EQ(peer.messages().size(), 1u);
}

// Refuses a mail at MAIL, at RCPT and after the text, with one-line and two-line replies, which
// makes six runs. The error must carry the full reply and its code, and the next mails must go
// over the same connection.
TEST(SmtpClient, RefusalInATransactionKeepsTheConnectionForTheNext) {
    struct Case {
        const char* option;
        Mail refused;
        std::string reply;    // the one-line reply
        std::string lastLine; // the last line of the same reply in two lines
    } cases[] = {
        {"--refuse-mail",
         {"bad@example.ru", "1@sms.example.ru", "", "x"},
         "550 5.7.1 Sender <bad@example.ru> refused",
         "550 5.7.1 Ask the postmaster"},
        {"--refuse-rcpt",
         {"me@example.ru", "bad@sms.example.ru", "", "x"},
         "550 5.1.1 Recipient <bad@sms.example.ru> unknown",
         "550 5.1.1 Check the address"},
        {"--refuse-data-end",
         {"me@example.ru", "spam@sms.example.ru", "", "x"},
         "554 5.7.1 Message refused as spam",
         "554 5.7.1 Try again later"},
    };
    for (bool multiline : {false, true}) {
        for (const auto& c : cases) {
            // The option takes the address to refuse: the sender for --refuse-mail, the recipient
            // for the other two.
            std::string address = std::string(c.option) == "--refuse-mail" ? c.refused.from : c.refused.to;
            std::vector<std::string> options{c.option, address};
            if (multiline)
                options.push_back("--multiline");
            SmtpPeer peer(options);
            SmtpClient client;
            client.connect(settingsFor(peer));
            // In a reply of several lines, a hyphen follows the code in every line but the last.
            // "550 5.7.1 Sender ..." therefore becomes "550-5.7.1 Sender ...", then a newline and
            // "550 5.7.1 Ask the postmaster".
            std::string expected =
                multiline ? c.reply.substr(0, 3) + "-" + c.reply.substr(4) + "\n" + c.lastLine : c.reply;
            try {
                client.send(c.refused);
                // Reached only if send returns normally; without it, a refusal that went
                // unreported would pass.
                ADD_FAILURE() << c.option << ": no error";
            } catch (const SmtpError& e) {
                EXPECT_EQ(std::string(e.what()), expected);
                EXPECT_EQ(e.replyCode(), std::stoi(c.reply.substr(0, 3)));
            }
            EXPECT_TRUE(client.isOpen()) << c.option;
            // If anything of the refused transaction were left over, such as an unread reply line,
            // these two sends would get answers out of step.
            client.send(plainMail);
            client.send(plainMail);
            auto messages = peer.messages();
            ASSERT_EQ(messages.size(), 2u) << c.option;
            EXPECT_EQ(messages[0].recipients.front(), plainMail.to);
            EXPECT_EQ(peer.connections(), 1);
        }
    }
}

// Once the line is lost in the middle of the text, the client must count as closed. The next send
// then fails with its own message and does not reconnect.
TEST(SmtpClient, ConnectionDroppedInTheMiddleOfDataClosesIt) {
    SmtpPeer peer({"--drop-in-data"});
    SmtpClient client;
    client.connect(settingsFor(peer));
    std::string error = errorOf([&] { client.send(plainMail); });
    EXPECT_NE(error.find("127.0.0.1:" + std::to_string(peer.port())), std::string::npos) << error;
    EXPECT_FALSE(client.isOpen());
    EXPECT_EQ(errorOf([&] { client.send(plainMail); }), "There is no connection to the SMTP server.");
    EXPECT_TRUE(peer.messages().empty());
}

// Covers a reply missing in the middle of a transaction and one missing after the text. The
// connection has to go in both cases, since a late answer would be taken for the reply to a later
// command.
TEST(SmtpClient, ReplyThatNeverComesTimesOutAndDropsTheConnection) {
    for (const char* point : {"DATA-END", "RCPT"}) {
        SmtpPeer peer({"--stall-after", point});
        auto settings = settingsFor(peer);
        settings.replyTimeoutMs = 300;
        SmtpClient client;
        client.connect(settings);
        std::string error;
        auto ms = millisecondsOf([&] { error = errorOf([&] { client.send(plainMail); }); });
        // The limit is 300 ms, but the text gives whole seconds and says 1, not 0.
        EXPECT_EQ(error, "The server 127.0.0.1:" + std::to_string(peer.port()) + " did not answer within 1 second.")
            << point;
        // The lower bound is 50 ms under the limit to allow for timer slack; the upper one is wide
        // for slow machines, yet shows that the setting was used.
        EXPECT_GE(ms, 250) << point;
        EXPECT_LT(ms, 5000) << point;
        EXPECT_FALSE(client.isOpen()) << point;
    }
}

// Each dispatch run brings its own stop flag to a connection that may have been kept from the last.
TEST(SmtpClient, AnOpenConnectionWatchesTheStopFlagGivenLast) {
    SmtpPeer peer({"--stall-after", "MAIL"});
    SmtpClient client;
    client.connect(settingsFor(peer)); // without a flag
    // Already raised before the send, so the test needs no second thread to stop it.
    std::atomic<bool> stop{true};
    client.setStopFlag(&stop);
    std::string error;
    auto ms = millisecondsOf([&] { error = errorOf([&] { client.send(plainMail); }); });
    EXPECT_NE(error.find("stopped"), std::string::npos) << error;
    EXPECT_LT(ms, 5000) << "the reply time limit is 10 seconds";
    // The flag is declared after the client and is destroyed first, so the client must not keep a
    // pointer to it.
    client.setStopFlag(nullptr);
}

// Waiting for the greeting counts as part of connecting, so connectTimeoutMs bounds it and not
// replyTimeoutMs.
TEST(SmtpClient, GreetingThatNeverComesEndsWithinTheConnectTimeLimit) {
    SmtpPeer peer({"--stall-after", "GREETING"});
    auto settings = settingsFor(peer);
    settings.connectTimeoutMs = 400;
    SmtpClient client;
    std::string error;
    auto ms = millisecondsOf([&] { error = errorOf([&] { client.connect(settings); }); });
    EXPECT_EQ(error, "The server 127.0.0.1:" + std::to_string(peer.port()) +
                         " did not answer in time while connecting (1 second).");
    EXPECT_LT(ms, 5000);
    EXPECT_FALSE(client.isOpen());
}

TEST(SmtpClient, ServerClosingWhileIdleMakesTheConnectionNotOpen) {
    SmtpPeer peer({"--close-after-message"});
    SmtpClient client;
    client.connect(settingsFor(peer));
    client.send(plainMail);
    bool open = true;
    // The server's close arrives some time after send returns, so isOpen is polled, for about 2
    // seconds at most (200 times 10 ms).
    for (int i = 0; i < 200 && open; ++i) {
        open = client.isOpen();
        if (open)
            usleep(10 * 1000);
    }
    EXPECT_FALSE(open);

    // The same client object can connect again after the server has hung up.
    client.connect(settingsFor(peer));
    client.send(plainMail);
    // Gives the 421 and the close time to arrive. isOpen is deliberately not called in between, so
    // that send itself has to find the closed line and report the server's last words.
    usleep(200 * 1000);
    EXPECT_EQ(errorOf([&] { client.send(plainMail); }),
              "The server 127.0.0.1:" + std::to_string(peer.port()) +
                  " closed the connection: 421 4.3.2 Service shutting down, closing channel");
    EXPECT_FALSE(client.isOpen());
    // One mail from each of the two connections; the failed send added none.
    EXPECT_EQ(peer.messages().size(), 2u);
}

TEST(SmtpClient, DisconnectSendsQuitOnceAndNeverThrows) {
    SmtpPeer peer;
    SmtpClient client;
    client.connect(settingsFor(peer));
    client.disconnect();
    // With nothing open any more, the second call must do nothing; an exception here would fail
    // the test.
    client.disconnect();
    // The peer may log QUIT after disconnect has returned, so the test waits up to 2 seconds
    // before counting.
    ASSERT_TRUE(peer.waitForCommand("QUIT", 2000));
    int quits = 0;
    for (const auto& c : peer.commands())
        quits += c == "QUIT";
    EXPECT_EQ(quits, 1);
}
