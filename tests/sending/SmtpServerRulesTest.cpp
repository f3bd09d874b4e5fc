// What strict servers ask of the client: pipelining, a clean transaction state, bodies they
// can relay, a real EHLO name, a login that is offered, QUIT after a refusal, and failures
// told apart so that the dispatch knows when going again is safe.
#include "QuotedPrintable.h"
#include "SmtpTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace smtptest;
using sending::Mail;
using sending::SmtpClient;
using sending::SmtpError;
using testutil::SmtpPeer;

namespace {

const Mail first{"me@example.ru", "1@sms.example.ru", "1/2", "first part"};
// The body starts with a dot, which SMTP has the sender double on the wire and the receiver undo;
// the body comparison below covers this.
const Mail second{"me@example.ru", "2@sms.example.ru", "2/2", ".second part"};

// Drops the first command, the EHLO. The log must not be empty, so call this only after a connect.
std::vector<std::string> afterGreeting(const SmtpPeer& peer) {
    auto commands = peer.commands();
    commands.erase(commands.begin());
    return commands;
}

// The first blank line ends the headers, and 4 is the length of the two line ends: in "A:
// b\r\n\r\nHi" the match is at 4 and the body starts at 8. The data must contain a blank line.
std::string bodyOf(const std::string& data) {
    return data.substr(data.find("\r\n\r\n") + 4);
}

// A send that succeeds is recorded as a failure of the test here. The Other returned afterwards is
// only a filler, so a caller that expects Other still fails in that case.
SmtpError::Kind kindOf(SmtpClient& client, const Mail& mail) {
    try {
        client.send(mail);
    } catch (const SmtpError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no error";
    return SmtpError::Kind::Other;
}

} // namespace

TEST(SmtpServerRules, PipeliningSendsTheEnvelopeInOneWriteAndTheSameMails) {
    // Indexed by the bool pipelining: [0] holds the run without it, [1] the run with it.
    std::vector<std::string> commands[2];
    std::vector<testutil::PeerMessage> messages[2];
    for (bool pipelining : {false, true}) {
        SmtpPeer peer(pipelining ? std::vector<std::string>{"--pipelining"} : std::vector<std::string>{});
        SmtpClient client;
        client.connect(settingsFor(peer));
        client.send(first);
        client.send(second);
        client.disconnect();
        commands[pipelining] = afterGreeting(peer);
        messages[pipelining] = peer.messages();
        const std::string envelope =
            "MAIL FROM:<me@example.ru> BODY=8BITMIME\r\nRCPT TO:<2@sms.example.ru>\r\nDATA\r\n";
        // A single read equal to all three commands shows that they went out together. Without
        // pipelining the client has to wait for the reply to each command, so no read may hold all
        // three; the check below therefore works in both directions.
        bool oneRead = false;
        for (const std::string& read : peer.reads())
            oneRead = oneRead || read == envelope;
        EXPECT_EQ(oneRead, pipelining);
    }
    EXPECT_EQ(commands[0], commands[1]);
    ASSERT_EQ(messages[0].size(), 2u);
    ASSERT_EQ(messages[1].size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // Only recipients and bodies are compared, not the headers.
        EXPECT_EQ(messages[0][i].recipients, messages[1][i].recipients);
        EXPECT_EQ(bodyOf(messages[0][i].data), bodyOf(messages[1][i].data));
    }
}

TEST(SmtpServerRules, ResetOnlyAfterATransactionThatDidNotEnd) {
    for (bool pipelining : {false, true}) {
        SCOPED_TRACE(pipelining ? "pipelined" : "one by one");
        std::vector<std::string> options{"--refuse-rcpt", "bad@sms.example.ru"};
        if (pipelining)
            options.push_back("--pipelining");
        SmtpPeer peer(options);
        SmtpClient client;
        client.connect(settingsFor(peer));
        client.send(first);
        try {
            // The server accepts MAIL and refuses only the recipient, which leaves a transaction
            // open on a connection that still works.
            client.send({"me@example.ru", "bad@sms.example.ru", "", "refused"});
            ADD_FAILURE() << "no error";
        } catch (const SmtpError& e) {
            EXPECT_EQ(e.kind(), SmtpError::Kind::Refused);
            EXPECT_TRUE(e.permanent());
            EXPECT_EQ(e.replyCode(), 550);
        }
        client.send(second);
        const auto commands = afterGreeting(peer);
        // Three sends must give exactly one RSET: the mail that went through needs none, the
        // refused one does. ASSERT also makes sure that find below returns an iterator that can be
        // dereferenced.
        ASSERT_EQ(std::count(commands.begin(), commands.end(), "RSET"), 1);
        const auto reset = std::find(commands.begin(), commands.end(), "RSET");
        // The reset has to come before the next MAIL, as the server would otherwise still be in
        // the refused mail's transaction.
        EXPECT_EQ(*(reset + 1), "MAIL FROM:<me@example.ru> BODY=8BITMIME");
        EXPECT_EQ(*(reset + 2), "RCPT TO:<2@sms.example.ru>");
        EXPECT_EQ(peer.messages().size(), 2u);
    }
}

TEST(SmtpServerRules, BodiesARelayWouldBreakGoQuotedPrintable) {
    // Six bytes that all have the top bit set, so they can go unencoded only where the server
    // offers 8BITMIME.
    const std::string cyrillic = "\xcf\xf0\xe8\xe2\xe5\xf2";
    // Two things call for quoted-printable: bytes with the top bit set when 8BITMIME is missing,
    // and a line that is too long, whatever the server offers. Plain ASCII in short lines goes as
    // it is even without 8BITMIME.
    struct Case {
        const char* name;
        bool eightBitMime;
        std::string body;
        bool quoted;
    } cases[] = {
        {"Cyrillic, 8BITMIME offered", true, cyrillic, false},
        {"Cyrillic, no 8BITMIME", false, cyrillic, true},
        {"a line of 1200 bytes", true, std::string(1200, 'a'), true},
        {"Latin, no 8BITMIME", false, "Latin", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpPeer peer(c.eightBitMime ? std::vector<std::string>{} : std::vector<std::string>{"--no-8bitmime"});
        SmtpClient client;
        client.connect(settingsFor(peer));
        client.send({"me@example.ru", "1@sms.example.ru", "", c.body});
        const auto messages = peer.messages();
        ASSERT_EQ(messages.size(), 1u);
        const std::string& data = messages[0].data;
        EXPECT_EQ(data.find("Content-Transfer-Encoding: quoted-printable\r\n") != std::string::npos, c.quoted);
        EXPECT_EQ(data.find("Content-Transfer-Encoding: 8bit\r\n") != std::string::npos, !c.quoted);
        // The conditional covers the whole expected value: BODY=8BITMIME is wanted only in the
        // first case. The long line is quoted and so goes without the parameter, although the
        // server offers it.
        EXPECT_EQ(messages[0].options, c.eightBitMime && !c.quoted ? "BODY=8BITMIME" : "");
        std::string body = bodyOf(data);
        body.erase(body.size() - 2); // the line end after the body
        EXPECT_EQ(c.quoted ? decodeQuotedPrintable(body) : body, c.body);
        // Walks the data line by line, with end at the line end, or at the end of the data for a
        // last line without one. 998 is the SMTP limit for a line without its CR LF; the 1200 byte
        // body sent unquoted would give 1200 here.
        for (std::size_t pos = 0, end; pos < data.size(); pos = end + 2) {
            end = std::min(data.find("\r\n", pos), data.size());
            EXPECT_LE(end - pos, 998u);
        }
    }
}

TEST(SmtpServerRules, EhloGivesAFullyQualifiedNameOrTheAddressLiteral) {
    SmtpPeer peer({"--require-fqdn-helo"});
    auto settings = settingsFor(peer);
    // With no name set the client has to choose one itself.
    settings.ehloName.clear();
    SmtpClient client;
    client.connect(settings);
    client.send(first);
    const std::string ehlo = peer.commands().front();
    // Skips the five characters of "EHLO ".
    const std::string name = ehlo.substr(5);
    // The outcome depends on the machine's own host name, so either form passes here; the next
    // check ties it to what defaultEhloName returns.
    EXPECT_TRUE(name == "[127.0.0.1]" || name.find('.') != std::string::npos) << ehlo;
    EXPECT_EQ(name, sending::defaultEhloName("127.0.0.1", peer.port()));
    EXPECT_EQ(peer.messages().size(), 1u);
}

// A name that is not a domain by the grammar (RFC 5321) goes as the address literal instead.
TEST(SmtpServerRules, AMalformedEhloNameGivesWayToTheAddressLiteral) {
    // The rejected names each break one rule: a hyphen at either end of a label, an empty label,
    // an underscore, a dot at the end, a space, or an octet above 255. The last three entries are
    // valid and must go out unchanged, literals included.
    struct Case {
        const char* name;
        const char* sent;
    } cases[] = {
        {"-lead.example", "[127.0.0.1]"},  {"a..b.example", "[127.0.0.1]"},
        {"trail-.example", "[127.0.0.1]"}, {"under_score.test", "[127.0.0.1]"},
        {"end.example.", "[127.0.0.1]"},   {"sp ace.example", "[127.0.0.1]"},
        {"[300.1.1.1]", "[127.0.0.1]"},    {"good-name.example", "good-name.example"},
        {"[192.0.2.7]", "[192.0.2.7]"},    {"[IPv6:2001:db8::1]", "[IPv6:2001:db8::1]"},
    };
    // One peer serves all the cases, so its log keeps growing and each round has to look at the
    // end of it.
    SmtpPeer peer({"--strict-helo"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = settingsFor(peer);
        settings.ehloName = c.name;
        SmtpClient client;
        client.connect(settings);
        client.disconnect();
        const auto commands = peer.commands();
        // disconnect() adds QUIT as the last command, so the one before it is this round's EHLO.
        EXPECT_EQ(commands.end()[-2], std::string("EHLO ") + c.sent);
        // Replaced before it went, not after a refusal.
        if (std::string(c.sent) != c.name) {
            EXPECT_EQ(std::count(commands.begin(), commands.end(), std::string("EHLO ") + c.name), 0);
        }
    }
}

// A server that verifies the name against the address refuses a name it cannot verify; one
// more connection with the address literal gets through.
TEST(SmtpServerRules, ARefusedEhloNameIsTriedOnceMoreAsTheAddressLiteral) {
    SmtpPeer peer({"--helo-literal-only"});
    SmtpClient client;
    client.connect(settingsFor(peer));
    client.send(first);
    const auto commands = peer.commands();
    EXPECT_EQ(commands.front(), "EHLO client.test");
    EXPECT_TRUE(std::find(commands.begin(), commands.end(), "EHLO [127.0.0.1]") != commands.end());
    // Exactly two: the connection on which "client.test" was refused and the one that used the
    // literal.
    EXPECT_EQ(peer.connections(), 2);
    EXPECT_EQ(peer.messages().size(), 1u);
}

TEST(SmtpServerRules, ALoginThatIsNotOfferedIsRefusedBeforeMail) {
    SmtpPeer peer({"--no-auth"});
    auto settings = settingsFor(peer);
    settings.auth = true;
    settings.user = "user";
    settings.password = "secret";
    SmtpClient client;
    EXPECT_EQ(errorOf([&] { client.connect(settings); }), "The server 127.0.0.1:" + std::to_string(peer.port()) +
                                                              " offers no login on this connection; choose STARTTLS.");
    EXPECT_FALSE(client.isOpen());
    // The server logs in its own process, so connect may return before QUIT is in the log. Waiting
    // for it also gives the next check its meaning: a MAIL sent earlier would already be listed.
    EXPECT_TRUE(peer.waitForCommand("QUIT", 2000));
    EXPECT_FALSE(hasPrefix(peer.commands(), "MAIL"));
}

TEST(SmtpServerRules, ARefusalWhileConnectingEndsWithQuit) {
    // The three cases fail at successive stages: the greeting, the EHLO and the login. The
    // password set below is "wrong" while the server expects "pw"; it matters only where auth is
    // true.
    struct Case {
        std::vector<std::string> options;
        bool auth;
    } cases[] = {{{"--refuse-greeting"}, false}, {{"--refuse-helo"}, false}, {{"--require-auth", "user:pw"}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0]);
        SmtpPeer peer(c.options);
        auto settings = settingsFor(peer);
        settings.auth = c.auth;
        settings.user = "user";
        settings.password = "wrong";
        SmtpClient client;
        EXPECT_THROW(client.connect(settings), SmtpError);
        EXPECT_TRUE(peer.waitForCommand("QUIT", 2000));
    }
}

TEST(SmtpServerRules, AServerThatClosesBeforeTakingTheMailIsToldApart) {
    SmtpPeer capped({"--max-per-connection", "1"});
    SmtpClient client;
    client.connect(settingsFor(capped));
    client.send(first);
    EXPECT_EQ(kindOf(client, second), SmtpError::Kind::Closed); // 421 to MAIL
    EXPECT_FALSE(client.isOpen());

    SmtpPeer dropping({"--drop-in-data"});
    // The same client is connected again after each failure, so a failed send must leave it fit
    // for a new connect.
    client.connect(settingsFor(dropping));
    EXPECT_EQ(kindOf(client, first), SmtpError::Kind::Other); // the text was on its way: it may have arrived

    SmtpPeer limited({"--rate-limit", "1"});
    client.connect(settingsFor(limited));
    client.send(first);
    try {
        client.send(second);
        ADD_FAILURE() << "no error";
    } catch (const SmtpError& e) {
        EXPECT_EQ(e.kind(), SmtpError::Kind::Refused);
        EXPECT_FALSE(e.permanent()); // 450: the run ends, the message goes later
    }
}

// The next mail's envelope went ahead with the text and the server now waits for its text:
// a QUIT then would be taken as text, so the line is closed without it.
TEST(SmtpServerRules, NoQuitWhileTheServerWaitsForText) {
    SmtpPeer peer({"--pipelining"});
    SmtpClient client;
    client.connect(settingsFor(peer));
    // Passing the next mail lets the client send that mail's envelope along with the end of this
    // one's text.
    client.send(first, &second);
    client.disconnect();
    // Waits up to 2 seconds (100 times 20 ms) for the server to log the end of the connection, so
    // that the bytes examined below are complete.
    for (int i = 0; i < 100 && peer.logged("disconnect", "").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string wire = peer.received();
    // The last six bytes are the DATA of the second mail, with nothing after it.
    EXPECT_EQ(wire.substr(wire.size() - 6), "DATA\r\n");
    EXPECT_EQ(wire.find("QUIT"), std::string::npos);
    // Only the first mail counts as accepted; the second got no further than its envelope.
    EXPECT_EQ(peer.messages().size(), 1u);
}

TEST(SmtpServerRules, AStopCutsAWaitForASilentServerShort) {
    SmtpPeer peer({"--stall-after", "DATA-END"});
    auto settings = settingsFor(peer);
    // Far above the 2500 ms allowed below, so a quick return can only come from the stop flag and
    // not from this timeout.
    settings.replyTimeoutMs = 20000;
    // The client is given a pointer to this flag. Declared before the client, the flag is
    // destroyed after it.
    std::atomic<bool> stop{false};
    SmtpClient client;
    client.setStopFlag(&stop);
    client.connect(settings);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
    });
    // EXPECT_THROW catches whatever send throws, so the join below is reached; destroying a thread
    // that was not joined would end the program.
    const auto ms = millisecondsOf([&] { EXPECT_THROW(client.send(first), SmtpError); });
    stopper.join();
    EXPECT_LT(ms, 2500);
    EXPECT_FALSE(client.isOpen());
}
