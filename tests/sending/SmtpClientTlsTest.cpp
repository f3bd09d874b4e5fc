/*
 * Checks against a live test server when the client encrypts a connection and when it lets a login
 * go out. Each test starts an SmtpPeer with command line options, builds the client's settings
 * from that peer, connects, and then reads the peer's log to see what arrived. In the TLS tests
 * trust hangs on one setting: with caFile naming the peer's own certificate the connection is
 * accepted, and without it the connect fails before the login.
 */
#include "SmtpTestSupport.h"

#include <gtest/gtest.h>

using namespace smtptest;
using sending::Mail;
using sending::Security;
using sending::SmtpClient;
using testutil::SmtpPeer;

namespace {

const Mail mail{"me@example.ru", "79161234567@sms.example.ru", "", "Hello"};

// The login matches the "user:secret" given to --require-auth, so a refused connect in these tests
// cannot come from wrong credentials.
sending::SmtpSettings withLogin(sending::SmtpSettings s) {
    s.auth = true;
    s.user = "user";
    s.password = "secret";
    return s;
}

// "secret" in Base64, as AUTH LOGIN would send it.
const std::string passwordOnTheWire = "c2VjcmV0";

} // namespace

TEST(SmtpClientTls, StartTlsWithTheTrustedCertificateLogsInEncrypted) {
    // When the server offers STARTTLS, both modes must give the same command sequence; the "if
    // available" mode may not skip the encryption.
    for (Security security : {Security::StartTls, Security::StartTlsIfAvailable}) {
        SmtpPeer peer({"--starttls", "--require-auth", "user:secret"});
        auto settings = withLogin(settingsFor(peer, security));
        // The peer's certificate is self-signed, so the client can only verify it when that same
        // file is named as the CA.
        settings.caFile = peer.certFile();
        SmtpClient client;
        client.connect(settings);
        client.send(mail);
        auto commands = peer.commands();
        // ASSERT stops the test here on a short log, because the lines below index up to
        // commands[3].
        ASSERT_GE(commands.size(), 4u);
        EXPECT_EQ(commands[1], "STARTTLS");
        // commands[0] is the EHLO sent in the clear. SMTP has the client greet again after
        // STARTTLS, since what the server offered before encryption no longer counts.
        EXPECT_EQ(commands[2], "EHLO client.test");
        EXPECT_EQ(commands[3], "AUTH LOGIN");
        EXPECT_EQ(peer.messages().size(), 1u);
    }
}

TEST(SmtpClientTls, ImplicitTlsWithTheTrustedCertificate) {
    SmtpPeer peer({"--implicit-tls", "--require-auth", "user:secret"});
    auto settings = withLogin(settingsFor(peer, Security::ImplicitTls));
    settings.caFile = peer.certFile();
    SmtpClient client;
    client.connect(settings);
    client.send(mail);
    client.send(mail);
    EXPECT_TRUE(client.isOpen());
    EXPECT_EQ(peer.messages().size(), 2u);
    // With implicit TLS the handshake comes before any SMTP, so the log starts with EHLO and has
    // no STARTTLS ahead of it.
    EXPECT_EQ(peer.commands().front(), "EHLO client.test");
}

TEST(SmtpClientTls, UntrustedCertificateIsRefusedBeforeTheLogin) {
    struct Case {
        const char* option;
        Security security;
    } cases[] = {{"--starttls", Security::StartTls}, {"--implicit-tls", Security::ImplicitTls}};
    for (const auto& c : cases) {
        SmtpPeer peer({c.option, "--require-auth", "user:secret"});
        auto settings = withLogin(settingsFor(peer, c.security));
        SmtpClient client;
        std::string error = errorOf([&] { client.connect(settings); });
        // rfind with position 0 can only match at the very start, so a result of 0 means "begins
        // with this text"; whatever follows the port is left open.
        EXPECT_EQ(error.rfind("The server's certificate is not trusted: 127.0.0.1:" + std::to_string(peer.port()), 0),
                  0u)
            << error;
        EXPECT_FALSE(client.isOpen());
        EXPECT_FALSE(hasPrefix(peer.commands(), "AUTH")) << c.option;
    }
}

TEST(SmtpClientTls, PasswordDoesNotGoInTheClearWhenTheServerHasNoStartTls) {
    // One peer serves both rounds, so the two checks after the loop cover the connections of both
    // modes.
    SmtpPeer peer({"--require-auth", "user:secret"});
    for (Security security : {Security::StartTlsIfAvailable, Security::StartTls}) {
        SmtpClient client;
        std::string error = errorOf([&] { client.connect(withLogin(settingsFor(peer, security))); });
        EXPECT_EQ(error.rfind("The server 127.0.0.1:" + std::to_string(peer.port()) + " offers no encryption", 0), 0u)
            << error;
        EXPECT_FALSE(client.isOpen());
    }
    EXPECT_FALSE(hasPrefix(peer.commands(), "AUTH"));
    // This searches the raw bytes and not the command lines, so it also catches a password sent
    // outside an AUTH command.
    EXPECT_EQ(peer.received().find(passwordOnTheWire), std::string::npos);
}

TEST(SmtpClientTls, WithoutEncryptionChosenThePlainServerIsUsed) {
    SmtpPeer peer({"--require-auth", "user:secret"});
    SmtpClient loginInTheClear; // the user asked for no encryption
    loginInTheClear.connect(withLogin(settingsFor(peer, Security::None)));
    loginInTheClear.send(mail);
    EXPECT_TRUE(hasPrefix(peer.commands(), "AUTH LOGIN"));

    SmtpPeer open;
    SmtpClient noLogin; // nothing secret to protect: "if available" goes on in the clear
    // This is the mode that refused to connect in the test above; the difference is that withLogin
    // is not applied here.
    noLogin.connect(settingsFor(open, Security::StartTlsIfAvailable));
    noLogin.send(mail);
    EXPECT_EQ(open.messages().size(), 1u);
}
