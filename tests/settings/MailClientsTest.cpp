// The SMTP servers of the Linux mail clients, read from files written as each client writes them.
#include "settings/MailClients.h"

#include "util/TempDir.h"

#include <gtest/gtest.h>

using settings::SmtpServerRow;

namespace {

namespace fs = std::filesystem;

// Gives each test a temporary home of its own. folders names that home and the .config folder
// below it, in that order, and the readers under test are handed nothing else.
class MailClients : public ::testing::Test {
protected:
    MailClients() { folders = {home.path(), home.path() / ".config"}; }

    // Creates the parent folders on the way, so a test can name a deep path under the home
    // directly.
    void write(const fs::path& relative, const std::string& text) {
        fs::create_directories((home.path() / relative).parent_path());
        testutil::writeFile(home.path() / relative, text);
    }

    testutil::TempDir home;
    settings::MailClientFolders folders;
};

TEST_F(MailClients, ThunderbirdServersCarryPortSecurityAndTheIdentityAddress) {
    // The second profile points to a folder that does not exist; it must not disturb the servers
    // of the first.
    write(".thunderbird/profiles.ini", "[General]\nStartWithLastProfile=1\n\n"
                                       "[Profile0]\nName=default\nIsRelative=1\nPath=abcd1234.default\nDefault=1\n\n"
                                       "[Profile1]\nName=gone\nIsRelative=1\nPath=missing.profile\n");
    write(".thunderbird/abcd1234.default/prefs.js",
          "// Mozilla User Preferences\n"
          "user_pref(\"mail.identity.id1.smtpServer\", \"smtp1\");\n"
          "user_pref(\"mail.identity.id1.useremail\", \"anna@work.test\");\n"
          "user_pref(\"mail.identity.id2.smtpServer\", \"smtp2\");\n"
          "user_pref(\"mail.identity.id2.useremail\", \"anna@home.test\");\n"
          "user_pref(\"mail.smtp.defaultserver\", \"smtp1\");\n"
          "user_pref(\"mail.smtpserver.smtp1.authMethod\", 3);\n"
          "user_pref(\"mail.smtpserver.smtp1.hostname\", \"smtp.work.test\");\n"
          "user_pref(\"mail.smtpserver.smtp1.port\", 587);\n"
          "user_pref(\"mail.smtpserver.smtp1.try_ssl\", 2);\n"
          "user_pref(\"mail.smtpserver.smtp1.username\", \"anna\");\n"
          "user_pref(\"mail.smtpserver.smtp2.authMethod\", 1);\n"
          "user_pref(\"mail.smtpserver.smtp2.hostname\", \"mail.home.test\");\n"
          "user_pref(\"mail.smtpserver.smtp2.port\", 465);\n"
          "user_pref(\"mail.smtpserver.smtp2.try_ssl\", 3);\n"
          "user_pref(\"mail.smtpservers\", \"smtp2,smtp1\");\n");
    // The columns are client, host, port, sender address, security, user name and whether to log
    // in. Across these tests security is 0 for a plain connection, 2 for STARTTLS and 3 for TLS
    // from the start.
    const std::vector<SmtpServerRow> expected = {
        {"Thunderbird", "smtp.work.test", 587, "anna@work.test", 2, "anna", true}, // the default one first
        {"Thunderbird", "mail.home.test", 465, "anna@home.test", 3, "", false},    // authMethod 1: no login
    };
    EXPECT_EQ(settings::thunderbirdServers(folders), expected);
}

TEST_F(MailClients, EvolutionTransportsTakeTheAddressOfTheirIdentity) {
    write(".config/evolution/sources/1a2b.source", "[Data Source]\nDisplayName=anna@work.test\nEnabled=true\n"
                                                   "Parent=\n\n[Mail Transport]\nBackendName=smtp\n\n"
                                                   "[Authentication]\nHost=smtp.work.test\nMethod=PLAIN\nPort=587\n"
                                                   "RememberPassword=true\nUser=anna\n\n"
                                                   "[Security]\nMethod=starttls-on-standard-port\n");
    // The link runs from the identity to the transport: TransportUid=1a2b is the transport's file
    // name without its extension, and Address fills the address column of that row.
    write(".config/evolution/sources/9f8e.source", "[Data Source]\nDisplayName=Anna\nParent=7c7c\n\n"
                                                   "[Mail Identity]\nAddress=anna@work.test\nName=Anna\n\n"
                                                   "[Mail Submission]\nTransportUid=1a2b\n");
    // This account has a host, a port and a user like the others, but no [Mail Transport] group,
    // so it must give no row.
    write(".config/evolution/sources/7c7c.source", "[Data Source]\nDisplayName=Work\n\n[Mail Account]\n"
                                                   "BackendName=imapx\n\n[Authentication]\nHost=imap.work.test\n"
                                                   "Port=993\nUser=anna\n");
    // No identity points to this transport and it has no [Security] group, which leaves the
    // address empty and the security 0.
    write(".config/evolution/sources/5d5d.source", "[Data Source]\nDisplayName=relay\n\n[Mail Transport]\n"
                                                   "BackendName=smtp\n\n[Authentication]\nHost=relay.lan\nMethod=\n"
                                                   "Port=25\nUser=anna\n");
    const std::vector<SmtpServerRow> expected = {
        {"Evolution", "smtp.work.test", 587, "anna@work.test", 2, "anna", true},
        {"Evolution", "relay.lan", 25, "", 0, "anna", false}, // no mechanism chosen: no login
    };
    EXPECT_EQ(settings::evolutionServers(folders), expected);
}

TEST_F(MailClients, KMailTransportsOfTypeSmtpOnly) {
    // Transport 99 is left out for its sendmail type, while 5678 has no type line and still counts
    // as SMTP. Having no port line either, it gets 25 even with encryption=TLS. KMail's word SSL
    // becomes 3 and TLS becomes 2.
    write(".config/mailtransports", "[$Version]\nupdate_info=mailtransports.upd:initial-kmail-migration\n\n"
                                    "[General]\ndefault-transport=1234\n\n"
                                    "[Transport 1234]\nauth=true\nencryption=SSL\nhost=smtp.kde.test\nid=1234\n"
                                    "name=Work\nport=465\ntype=SMTP\nuser=anna@kde.test\n\n"
                                    "[Transport 99]\nhost=localhost\nid=99\nname=Local\ntype=sendmail\n\n"
                                    "[Transport 5678]\nencryption=TLS\nhost=mail.kde.test\nid=5678\nname=Other\n");
    // Transport=1234 ties this address to the group [Transport 1234]; nothing names 5678, so its
    // address stays empty.
    write(".config/emailidentities", "[Identity #0]\nEmail Address=anna@kde.test\nIdentity=Anna\nTransport=1234\n");
    const std::vector<SmtpServerRow> expected = {
        {"KMail", "smtp.kde.test", 465, "anna@kde.test", 3, "anna@kde.test", true},
        {"KMail", "mail.kde.test", 25, "", 2, "", false}, // no auth line: KMail's default, no login
    };
    EXPECT_EQ(settings::kmailServers(folders), expected);
}

// The account named "default", which msmtp uses when none is named, comes first wherever it stands.
TEST_F(MailClients, MsmtpAccountsInheritTheDefaultsAndTheirParents) {
    // Account work takes auth and tls from the defaults. Account home copies work and changes some
    // of it: "port" without a value drops the inherited 587, and "tls_starttls off" means TLS from
    // the start, so the port becomes 465. The user anna is still inherited. Account plain turns
    // tls off and sets no port, which gives 25.
    write(".msmtprc", "# Set default values for all following accounts.\n"
                      "defaults\nauth on\ntls on\ntls_trust_file /etc/ssl/certs/ca-certificates.crt\n\n"
                      "account work\nhost smtp.work.test\nport 587\nfrom anna@work.test\nuser anna\n"
                      "passwordeval \"secret-tool lookup mail work\"\n\n"
                      "account home : work\nhost mail.home.test\ntls_starttls off\nport\nfrom \"anna@home.test\"\n\n"
                      "account plain\nhost relay.lan\ntls off\nauth off\nuser anna\n\n"
                      "account default : home\n");
    // The default account repeats home's values, so the first and third rows are equal; after the
    // first, the rows keep the order of the file.
    const std::vector<SmtpServerRow> expected = {
        {"msmtp", "mail.home.test", 465, "anna@home.test", 3, "anna", true},
        {"msmtp", "smtp.work.test", 587, "anna@work.test", 2, "anna", true},
        {"msmtp", "mail.home.test", 465, "anna@home.test", 3, "anna", true},
        {"msmtp", "relay.lan", 25, "", 0, "anna", false}, // "auth off" with a user name still means no login
    };
    EXPECT_EQ(settings::msmtpServers(folders), expected);
    // Together the alias of an account gives no second row.
    EXPECT_EQ(settings::mailClientServers(folders).size(), 3u);
}

// Each client gets a damaged or misplaced source here, and one bad file must neither stop the
// others from being read nor add a row of its own.
TEST_F(MailClients, FilesThatAreNotWhatTheySeemArePassedOver) {
    write(".thunderbird/profiles.ini", "[Profile0]\nPath=p\n");
    // The text ends inside the quoted host name, so there is no complete preference to take a
    // server from.
    write(".thunderbird/p/prefs.js", "user_pref(\"mail.smtpserver.s.hostname\", \"unterminated");
    fs::create_directories(home.path() / ".config" / "mailtransports"); // a folder, not a file
    write(".config/evolution/sources/x.source", "\xFF\xFE garbage without groups\n");
    // "many" is not a number, so the port falls back to 25 while the account itself is kept. This
    // is also the second place where msmtp's settings are found, besides .msmtprc in the home.
    write(".config/msmtp/config", "account broken\nport many\nhost smtp.ok.test\n");
    // Without an auth line the login column is empty, meaning not known, which differs from the
    // false that "auth off" gives.
    const std::vector<SmtpServerRow> expected = {{"msmtp", "smtp.ok.test", 25, "", 0, "", std::nullopt}};
    EXPECT_EQ(settings::mailClientServers(folders), expected);
}

} // namespace
