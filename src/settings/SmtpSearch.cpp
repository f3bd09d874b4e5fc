/*
 * Collects mail server rows from a registry hive: the SMTP accounts first, then one row made from
 * the proxy setting. stringOrEmpty tells a missing value, which is harmless, from one of another
 * type, which ends the search with stopped set. Accounts gather in a local list and move to the
 * result only after the walk, so a stopped search returns no rows.
 */
#include "settings/SmtpSearch.h"

#include "settings/UserRegistry.h"

#include <string_view>

namespace settings {

namespace {

constexpr std::string_view kInternetSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr std::string_view kAccounts = "Software\\Microsoft\\Internet Account Manager\\Accounts";

// A string value; empty when it or its key is missing, nullopt when it has another type.
std::optional<std::string> stringOrEmpty(const UserRegistry& hive, std::string_view key, std::string_view name) {
    const std::optional<ValueType> type = hive.valueType(key, name);
    if (!type)
        return std::string();
    if (*type != ValueType::String)
        return std::nullopt;
    return hive.readString(key, name).value_or(std::string());
}

} // namespace

RegistrySearch searchRegistry(const UserRegistry& hive) {
    RegistrySearch search;
    const std::optional<std::string> proxy = stringOrEmpty(hive, kInternetSettings, "ProxyServer");
    if (!proxy) {
        search.stopped = true;
        return search;
    }

    std::vector<SmtpServerRow> accounts;
    for (const std::string& name : hive.subkeys(kAccounts)) {
        // A subkey that does not begin with '0' ends the walk without marking the search as
        // stopped, so the accounts found before it are kept.
        if (name.empty() || name.front() != '0')
            break;
        const std::string key = std::string(kAccounts) + "\\" + name;
        const std::optional<std::string> server = stringOrEmpty(hive, key, "SMTP Server");
        const std::optional<std::string> address =
            server ? stringOrEmpty(hive, key, "SMTP EMail Address") : std::nullopt;
        if (!server || !address) {
            search.stopped = true;
            return search;
        }
        // An account with no server name gives no row, but the walk goes on.
        if (!server->empty())
            accounts.push_back({"SMTP", *server, 25, *address, std::nullopt, {}, std::nullopt});
    }
    search.rows = std::move(accounts);

    if (!proxy->empty()) {
        // The server is the text before the first colon: "proxy:8080" gives "proxy".
        const std::size_t colon = proxy->find(':');
        search.rows.push_back({"Proxy",
                               colon == std::string::npos ? std::string() : proxy->substr(0, colon),
                               25,
                               {},
                               std::nullopt,
                               {},
                               std::nullopt});
    }
    return search;
}

} // namespace settings
