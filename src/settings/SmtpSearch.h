#pragma once
// The SMTP servers a mail client of the user keeps, as rows of the picker: the accounts in the
// registry hive, its proxy setting, and (see MailClients.h) the Linux mail clients' files.

#include <optional>
#include <string>
#include <vector>

namespace settings {

class UserRegistry;

// One row of the picker. Texts are windows-1251 bytes.
struct SmtpServerRow {
    std::string kind;    // where it was found: "SMTP" and "Proxy" for the registry, else the client's name
    std::string server;  // host name or address
    int port = 25;       // the registry rows always read 25
    std::string address; // the sender address of the account; may be empty
    // Connection security as the connection page offers it (0 none, 1 STARTTLS when offered,
    // 2 STARTTLS, 3 SSL/TLS); none for the registry rows, which leave the page's choice alone.
    std::optional<int> security;
    std::string user; // the account's SMTP user name, when its client keeps one
    // Whether the account logs in to the server, as its client's own setting says; none when
    // the client keeps no such setting.
    std::optional<bool> login;
    bool operator==(const SmtpServerRow&) const = default;
};

struct RegistrySearch {
    std::vector<SmtpServerRow> rows;
    bool stopped = false; // a value of another type than string ended the search: nothing is offered
};

// The accounts under Software\Microsoft\Internet Account Manager\Accounts whose subkey names
// begin with "0", walked in the order the hive lists them up to the first other name; one row
// per account that names a server, then one for the proxy of Internet Settings, if set (its
// text up to the first ":"). Missing keys and values count as empty; the hive is only read.
RegistrySearch searchRegistry(const UserRegistry& hive);

} // namespace settings
