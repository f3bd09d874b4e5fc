// The search for SMTP servers in the mail-client accounts of the registry hive.
#include "settings/SmtpSearch.h"
#include "settings/UserRegistry.h"

#include "util/TempDir.h"

#include <gtest/gtest.h>

using settings::SmtpServerRow;
using settings::UserRegistry;

namespace {

constexpr const char* kAccounts = "Software\\Microsoft\\Internet Account Manager\\Accounts";
constexpr const char* kInternet = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

struct Account {
    const char* name;
    const char* server;  // nullptr: no value
    const char* address; // nullptr: no value
};

// Builds the hive in memory: the path does not exist and load() is not called, so the tests using
// it need no file. The accounts key is created even for an empty list. Subkeys keep the order in
// which they are created, so the order of the vector is the order the search meets. A null pointer
// leaves a value out, while "" stores an empty one.
UserRegistry hiveWith(const std::vector<Account>& accounts, const char* proxy) {
    UserRegistry hive(std::filesystem::path("/nonexistent/user.reg"));
    hive.createKey(kAccounts);
    for (const Account& a : accounts) {
        const std::string key = std::string(kAccounts) + "\\" + a.name;
        hive.createKey(key);
        if (a.server)
            hive.writeString(key, "SMTP Server", a.server);
        if (a.address)
            hive.writeString(key, "SMTP EMail Address", a.address);
    }
    if (proxy)
        hive.writeString(kInternet, "ProxyServer", proxy);
    return hive;
}

// The row expected for one account. The port is 25 whatever the account holds, and an account
// without an address is expected with "", not with a null pointer.
SmtpServerRow smtpRow(const char* server, const char* address) {
    return {"SMTP", server, 25, address, std::nullopt, {}, std::nullopt};
}

TEST(SmtpSearch, RowsFollowTheAccountsUpToTheFirstNameNotBeginningWithZero) {
    struct Case {
        const char* what;
        std::vector<Account> accounts;
        const char* proxy;
        std::vector<SmtpServerRow> rows;
    };
    // In the first case Account3 ends the walk, so 00000004 gives no row although its own name
    // begins with zero. An account without a server is merely skipped: 00000002 after it still
    // gives its row.
    const Case cases[] = {
        {"two accounts, then one named with a letter",
         {{"00000001", "smtp.one.test", "a@one.test"},
          {"00000002", "smtp.two.test", nullptr},
          {"Account3", "smtp.three.test", "c@three.test"},
          {"00000004", "smtp.four.test", "d@four.test"}},
         nullptr,
         {smtpRow("smtp.one.test", "a@one.test"), smtpRow("smtp.two.test", "")}},
        {"the first name begins with a letter", {{"A1", "smtp.one.test", "a@one.test"}}, nullptr, {}},
        {"the first account has no server",
         {{"00000001", nullptr, "a@one.test"}, {"00000002", "smtp.two.test", "b@two.test"}},
         nullptr,
         {smtpRow("smtp.two.test", "b@two.test")}},
        {"a proxy with a port", {}, "proxy.lan:3128", {{"Proxy", "proxy.lan", 25, "", std::nullopt, {}, std::nullopt}}},
        {"a proxy without a colon", {}, "proxy.lan", {{"Proxy", "", 25, "", std::nullopt, {}, std::nullopt}}},
        {"an empty proxy", {}, "", {}},
        {"nothing at all", {}, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const settings::RegistrySearch search = settings::searchRegistry(hiveWith(c.accounts, c.proxy));
        // Reaching a name that does not begin with zero is a normal end of the search; stopped is
        // kept for a value of the wrong type.
        EXPECT_FALSE(search.stopped);
        EXPECT_EQ(search.rows, c.rows);
    }
}

TEST(SmtpSearch, AValueOfAnotherTypeEndsTheSearchSilently) {
    UserRegistry accountValue = hiveWith({{"00000001", "smtp.one.test", "a@one.test"}}, "proxy.lan:80");
    // Replaces the string hiveWith() stored under the same name, so the account now has a good
    // server and an address of the wrong type.
    accountValue.writeDword(std::string(kAccounts) + "\\00000001", "SMTP EMail Address", 7);
    EXPECT_TRUE(settings::searchRegistry(accountValue).stopped);

    UserRegistry proxyValue = hiveWith({{"00000001", "smtp.one.test", "a@one.test"}}, nullptr);
    proxyValue.writeBinary(kInternet, "ProxyServer", {1, 2});
    const settings::RegistrySearch search = settings::searchRegistry(proxyValue);
    EXPECT_TRUE(search.stopped);
    // The account by itself would give a row, yet none comes back: a stop at the proxy value
    // leaves the whole result empty.
    EXPECT_TRUE(search.rows.empty());
}

// The keys as regedit exports them from Windows: UTF-16LE with a byte-order mark.
TEST(SmtpSearch, ARegeditExportOfTheAccountsLoadsAsIs) {
    // The port here is 0x24b, that is 587, while the row expected below has 25: the search does
    // not take the account's port.
    const std::string text =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Account Manager\\Accounts]\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Account Manager\\Accounts\\00000001]\r\n"
        "\"Account Name\"=\"Mail\"\r\n"
        "\"SMTP Server\"=\"smtp.mail.test\"\r\n"
        "\"SMTP EMail Address\"=\"me@mail.test\"\r\n"
        "\"SMTP Port\"=dword:0000024b\r\n\r\n";
    std::string utf16 = "\xFF\xFE";
    // Every character of the text is ASCII, so its UTF-16LE form is the byte itself followed by a
    // zero byte.
    for (char c : text) {
        utf16 += c;
        utf16 += '\0';
    }
    testutil::TempDir dir;
    testutil::writeFile(dir / "user.reg", utf16);
    UserRegistry hive(dir / "user.reg");
    hive.load();
    // The note is dereferenced only when the assertion fails, which is just when there is one.
    ASSERT_FALSE(hive.damageNote()) << *hive.damageNote();
    EXPECT_EQ(settings::searchRegistry(hive).rows,
              std::vector<SmtpServerRow>{smtpRow("smtp.mail.test", "me@mail.test")});
}

} // namespace
