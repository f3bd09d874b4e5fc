/*
 * Collects the SMTP servers already set up in Thunderbird, Evolution, KMail and msmtp. Each reader
 * takes the folders to look in, loads files through readSmallFile, parses them with parseIni,
 * parsePrefs or the line loop of addMsmtpFile, and builds its results with row(). A missing or
 * unreadable file contributes nothing and raises no error, so one absent client does not stop the
 * others. mailClientServers runs the readers in a fixed order and drops repeated rows. Thunderbird
 * and msmtp put the default account of a profile or file first.
 */
#include "settings/MailClients.h"

#include "settings/UserFiles.h"
#include "text/Codepage.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <optional>
#include <system_error>

namespace settings {

namespace fs = std::filesystem;

namespace {

// The security numbers of a row. Thunderbird's try_ssl is taken over on the same scale, so a row
// can also hold 1, which has no name here and gets port 25 by default.
enum Security { None = 0, StartTls = 2, SslTls = 3 };

// Files of mail clients are small; anything larger is not one.
constexpr std::uintmax_t kLargestFile = 16 * 1024 * 1024;

// A failed file_size returns the largest value and sets ec, so it is refused too. The read error
// text is dropped, as callers treat a missing and an unreadable file alike.
std::optional<std::string> readSmallFile(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > kLargestFile || ec)
        return std::nullopt;
    std::string error;
    return userfiles::readWholeFile(file, error);
}

// Returns a view into the caller's text, which has to outlive the result. CR is among the blanks,
// so lines split at LF also work for files with CR LF.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// The whole trimmed text has to be a decimal int: " 587 " gives 587, while "", "25x" and a value
// too large for int give nullopt. A minus sign is accepted, so callers check the range themselves.
std::optional<int> number(std::string_view text) {
    text = trimmed(text);
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A port the file gives, or the usual one for the security when it gives none (or 0).
int portOr(std::optional<int> port, int security) {
    // 0 and 70000 are both replaced: by 465 for SslTls, otherwise by 25, as STARTTLS begins on a
    // plain connection.
    if (port && *port > 0 && *port <= 65535)
        return *port;
    return security == SslTls ? 465 : 25;
}

// Builds a row from UTF-8 text, converting it to windows-1251. Server and address lose their outer
// blanks, the user name keeps them. An unset login means the client's files do not say whether it
// logs in.
SmtpServerRow row(std::string_view kind, std::string_view server, int port, std::string_view address, int security,
                  std::string_view user, std::optional<bool> login) {
    return {std::string(kind),
            codepage::utf8ToCp1251(trimmed(server)),
            port,
            codepage::utf8ToCp1251(trimmed(address)),
            security,
            codepage::utf8ToCp1251(user),
            login};
}

// Sorted because directory order is unspecified, which would make the order of the rows vary. A
// missing folder gives an empty list.
std::vector<fs::path> filesIn(const fs::path& folder, std::string_view suffix) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// ---- Thunderbird

// user_pref("name", value); lines of prefs.js: strings unescaped, numbers and booleans as written.
std::map<std::string, std::string> parsePrefs(std::string_view text) {
    std::map<std::string, std::string> prefs;
    std::size_t pos = 0;
    // Scans for the call text instead of splitting into lines; 10 is the length of "user_pref(".
    // After a malformed string the search goes on from where parsing stopped.
    while ((pos = text.find("user_pref(", pos)) != std::string_view::npos) {
        pos += 10;
        auto readString = [&](std::string& out) {
            while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
                ++pos;
            if (pos >= text.size() || text[pos] != '"')
                return false;
            // A backslash is dropped and the character after it taken as it is, so \" inside a
            // string does not end it.
            for (++pos; pos < text.size() && text[pos] != '"'; ++pos) {
                if (text[pos] == '\\' && pos + 1 < text.size())
                    ++pos;
                out += text[pos];
            }
            if (pos >= text.size())
                return false;
            ++pos;
            return true;
        };
        std::string name;
        if (!readString(name))
            continue;
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == ','))
            ++pos;
        std::string value;
        if (pos < text.size() && text[pos] == '"') {
            if (!readString(value))
                continue;
        } else {
            const std::size_t end = text.find(')', pos);
            if (end == std::string_view::npos)
                break;
            value = std::string(trimmed(text.substr(pos, end - pos)));
            pos = end;
        }
        prefs.emplace(std::move(name), std::move(value));
    }
    return prefs;
}

// "smtp1, ,smtp2" gives two items; empty ones are dropped. At the last item comma becomes
// text.size(), start passes it and the loop ends.
std::vector<std::string> splitList(std::string_view text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        if (std::string_view item = trimmed(text.substr(start, comma - start)); !item.empty())
            items.emplace_back(item);
        start = comma + 1;
    }
    return items;
}

// Turns one profile's preferences into rows in three steps: list the server keys, find an address
// for each through the identities, then read each server's settings. A key without a host name
// gives no row.
void addProfileServers(const std::map<std::string, std::string>& prefs, std::vector<SmtpServerRow>& rows) {
    const auto pref = [&prefs](const std::string& name) -> const std::string* {
        const auto it = prefs.find(name);
        return it == prefs.end() ? nullptr : &it->second;
    };
    // The servers in the order Thunderbird lists them, else in name order.
    std::vector<std::string> keys;
    // Without the list the key is cut from the name: 16 is the length of "mail.smtpserver." and 9
    // that of ".hostname", so "mail.smtpserver.smtp1.hostname", 30 long, gives 30 - 25 = 5
    // characters, "smtp1".
    if (const std::string* listed = pref("mail.smtpservers"))
        keys = splitList(*listed);
    else
        for (const auto& [name, value] : prefs)
            if (name.rfind("mail.smtpserver.", 0) == 0 && name.size() > 25 &&
                name.compare(name.size() - 9, 9, ".hostname") == 0)
                keys.push_back(name.substr(16, name.size() - 25));

    // Identities without a server of their own send through the default one, which comes first.
    const std::string* defaultServer = pref("mail.smtp.defaultserver");
    // Moves the default key to the front and keeps the order of the others: a, b, c with default c
    // becomes c, a, b. A default not in the list changes nothing.
    if (defaultServer)
        if (const auto it = std::find(keys.begin(), keys.end(), *defaultServer); it != keys.end())
            std::rotate(keys.begin(), it, it + 1);
    std::map<std::string, std::string> addressOf;
    for (const auto& [name, value] : prefs) {
        const std::string prefix = "mail.identity.";
        // The 11 is ".useremail" plus at least one character of id, so the length below cannot
        // wrap: "mail.identity.id1.useremail" has 27, and 27 - 14 - 10 = 3 gives "id1".
        if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + 11 ||
            name.compare(name.size() - 10, 10, ".useremail") != 0)
            continue;
        const std::string id = name.substr(prefix.size(), name.size() - prefix.size() - 10);
        const std::string* server = pref(prefix + id + ".smtpServer");
        const std::string key = server && !server->empty() ? *server : (defaultServer ? *defaultServer : "");
        // emplace keeps the first entry, so when several identities share a server the one first
        // in name order gives the address.
        if (!key.empty() && !value.empty())
            addressOf.emplace(key, value);
    }

    for (const std::string& key : keys) {
        const std::string base = "mail.smtpserver." + key + ".";
        const std::string* host = pref(base + "hostname");
        if (!host || trimmed(*host).empty())
            continue;
        int security = None;
        if (const std::string* ssl = pref(base + "try_ssl"))
            security = std::clamp(number(*ssl).value_or(0), 0, 3);
        const std::string* port = pref(base + "port");
        const std::string* user = pref(base + "username");
        // authMethod 1 is "no authentication"; older profiles keep auth_method, where 0 is none.
        std::optional<bool> login;
        // An empty optional compares unequal to any number, so a value that cannot be parsed
        // counts as logging in; login stays unset when neither setting exists.
        if (const std::string* method = pref(base + "authMethod"))
            login = number(*method) != 1;
        else if (const std::string* old = pref(base + "auth_method"))
            login = number(*old) != 0;
        const auto address = addressOf.find(key);
        rows.push_back(row("Thunderbird", *host, portOr(port ? number(*port) : std::nullopt, security),
                           address == addressOf.end() ? std::string() : address->second, security,
                           user ? *user : std::string(), login));
    }
}

// ---- Evolution

int evolutionSecurity(std::string_view method) {
    if (method == "ssl-on-alternate-port")
        return SslTls;
    if (method == "starttls-on-standard-port")
        return StartTls;
    return None;
}

const IniGroup* group(const std::vector<IniGroup>& groups, std::string_view name) {
    for (const IniGroup& g : groups)
        if (g.name == name)
            return &g;
    return nullptr;
}

// ---- msmtp

struct MsmtpAccount {
    std::string name;
    std::map<std::string, std::string> settings;
};

std::string unquoted(std::string_view value) {
    value = trimmed(value);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

// Reads one msmtp configuration in a single pass, then emits a row per account that has a host.
// current points at the settings the following commands fill: the defaults, also before the first
// section line, or the newest account.
void addMsmtpFile(std::string_view text, std::vector<SmtpServerRow>& rows) {
    std::map<std::string, std::string> defaults;
    std::vector<MsmtpAccount> accounts;
    std::map<std::string, std::string>* current = &defaults;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#')
            continue;
        const std::size_t space = line.find_first_of(" \t");
        const std::string command(line.substr(0, space));
        const std::string_view argument = space == std::string_view::npos ? std::string_view() : line.substr(space);
        if (command == "defaults") {
            current = &defaults;
        } else if (command == "account") {
            // "account name : parent, ..." starts from the defaults, then takes the parents' settings.
            const std::size_t colon = argument.find(':');
            // defaults is copied as it stands here, so a later "defaults" section does not reach
            // this account. Parents have to stand earlier in the file, and where several set the
            // same key the last one listed wins.
            MsmtpAccount account{std::string(trimmed(argument.substr(0, colon))), defaults};
            if (colon != std::string_view::npos)
                for (const std::string& parent : splitList(argument.substr(colon + 1)))
                    for (const MsmtpAccount& earlier : accounts)
                        if (earlier.name == parent)
                            for (const auto& [key, value] : earlier.settings)
                                account.settings[key] = value;
            accounts.push_back(std::move(account));
            // push_back may move the accounts and leave an older pointer dangling, so current is
            // set again right after it.
            current = &accounts.back().settings;
        } else {
            (*current)[command] = unquoted(argument);
        }
    }

    // The account msmtp uses when none is named, "default", comes first.
    std::stable_partition(accounts.begin(), accounts.end(),
                          [](const MsmtpAccount& account) { return account.name == "default"; });
    for (const MsmtpAccount& account : accounts) {
        const auto setting = [&account](const char* key) -> std::string {
            const auto it = account.settings.find(key);
            return it == account.settings.end() ? std::string() : it->second;
        };
        if (setting("host").empty())
            continue;
        // A command without an argument counts as on: a bare "tls" and "tls on" are the same. The
        // second parameter answers for a command not given.
        const auto on = [&account](const char* key, bool otherwise) {
            const auto it = account.settings.find(key);
            if (it == account.settings.end())
                return otherwise;
            return it->second.empty() || it->second == "on";
        };
        // Without tls the tls_starttls setting has no effect; with it the result is StartTls
        // unless tls_starttls is off, which means TLS from the start of the connection.
        const int security = !on("tls", false) ? None : on("tls_starttls", true) ? StartTls : SslTls;
        // "auth off" turns the login off; "auth", "auth on" or a method name turns it on.
        std::optional<bool> login;
        if (account.settings.count("auth"))
            login = setting("auth") != "off";
        rows.push_back(row("msmtp", setting("host"), portOr(number(setting("port")), security), setting("from"),
                           security, setting("user"), login));
    }
}

} // namespace

const std::string* IniGroup::find(std::string_view key) const {
    for (const auto& [k, v] : entries)
        if (k == key)
            return &v;
    return nullptr;
}

// Splits INI text into groups in file order; groups with the same name stay separate. Entries
// before the first header are dropped, as there is no group to hold them, and so are lines without
// "=". The value starts after the first "=", so "a=b=c" gives "a" and "b=c".
std::vector<IniGroup> parseIni(std::string_view text) {
    std::vector<IniGroup> groups;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            groups.push_back({std::string(line.substr(1, line.size() - 2)), {}});
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || groups.empty())
            continue;
        groups.back().entries.emplace_back(std::string(trimmed(line.substr(0, equals))),
                                           std::string(trimmed(line.substr(equals + 1))));
    }
    return groups;
}

MailClientFolders MailClientFolders::current() {
    const char* home = std::getenv("HOME");
    return {home && *home ? fs::path(home) : fs::path(), userfiles::configHome()};
}

std::vector<SmtpServerRow> thunderbirdServers(const MailClientFolders& folders) {
    std::vector<SmtpServerRow> rows;
    // With an empty home the places below would be relative paths and be looked up in the current
    // directory.
    if (folders.home.empty())
        return rows;
    for (const char* place :
         {".thunderbird", ".mozilla-thunderbird", "snap/thunderbird/common/.thunderbird",
          ".var/app/org.mozilla.Thunderbird/.thunderbird", ".var/app/eu.betterbird.Betterbird/.thunderbird"}) {
        const fs::path root = folders.home / place;
        const std::optional<std::string> ini = readSmallFile(root / "profiles.ini");
        if (!ini)
            continue;
        for (const IniGroup& g : parseIni(*ini)) {
            const std::string* path = g.find("Path");
            if (g.name.rfind("Profile", 0) != 0 || !path || path->empty())
                continue;
            const std::string* relative = g.find("IsRelative");
            // Path is taken under root unless IsRelative is "0"; a missing IsRelative counts as
            // relative.
            const fs::path profile = relative && *relative == "0" ? fs::path(*path) : root / *path;
            if (const std::optional<std::string> prefs = readSmallFile(profile / "prefs.js"))
                addProfileServers(parsePrefs(*prefs), rows);
        }
    }
    return rows;
}

// An account is spread over several files that refer to each other by uid, which is the file name
// without ".source". All are loaded first, so a transport finds its identity whichever file sorts
// earlier.
std::vector<SmtpServerRow> evolutionServers(const MailClientFolders& folders) {
    struct Source {
        std::string uid;
        std::vector<IniGroup> groups;
    };
    std::vector<Source> sources;
    for (const fs::path& file : filesIn(folders.configHome / "evolution" / "sources", ".source"))
        if (const std::optional<std::string> text = readSmallFile(file))
            sources.push_back({file.stem().string(), parseIni(*text)});

    std::vector<SmtpServerRow> rows;
    for (const Source& source : sources) {
        const IniGroup* transport = group(source.groups, "Mail Transport");
        const IniGroup* login = group(source.groups, "Authentication");
        const std::string* backend = transport ? transport->find("BackendName") : nullptr;
        const std::string* host = login ? login->find("Host") : nullptr;
        if (!backend || *backend != "smtp" || !host || host->empty())
            continue;
        // The security is the method of the [Security] group, or a backend group's security-method.
        std::string method;
        if (const IniGroup* security = group(source.groups, "Security"); security && security->find("Method"))
            method = *security->find("Method");
        // Runs after the [Security] group is read, so a method found here replaces that one, and
        // the last one found wins.
        for (const IniGroup& g : source.groups)
            for (const char* key : {"security-method", "SecurityMethod"})
                if (const std::string* value = g.find(key))
                    method = *value;
        const int security = evolutionSecurity(method);
        std::string address;
        for (const Source& other : sources) {
            const IniGroup* submission = group(other.groups, "Mail Submission");
            const IniGroup* identity = group(other.groups, "Mail Identity");
            const std::string* uid = submission ? submission->find("TransportUid") : nullptr;
            const std::string* mail = identity ? identity->find("Address") : nullptr;
            // Links an identity to this transport: one source has to carry both the TransportUid
            // and an address, and the first such source wins.
            if (uid && *uid == source.uid && mail && !mail->empty()) {
                address = *mail;
                break;
            }
        }
        // host is reached through login alone, so the host test above also ensures that login is
        // not null here.
        const std::string* port = login->find("Port");
        const std::string* user = login->find("User");
        // The mechanism chosen for the transport; none (or "none") when it needs no login.
        std::optional<bool> logsIn;
        if (const std::string* method = login->find("Method"))
            logsIn = !method->empty() && !equalsIgnoringCase(*method, "none");
        rows.push_back(row("Evolution", *host, portOr(port ? number(*port) : std::nullopt, security), address, security,
                           user ? *user : std::string(), logsIn));
    }
    return rows;
}

std::vector<SmtpServerRow> kmailServers(const MailClientFolders& folders) {
    std::vector<SmtpServerRow> rows;
    const std::optional<std::string> text = readSmallFile(folders.configHome / "mailtransports");
    if (!text)
        return rows;
    std::vector<IniGroup> identities;
    if (const std::optional<std::string> ids = readSmallFile(folders.configHome / "emailidentities"))
        identities = parseIni(*ids);
    for (const IniGroup& g : parseIni(*text)) {
        if (g.name.rfind("Transport ", 0) != 0)
            continue;
        const std::string* type = g.find("type");
        const std::string* host = g.find("host");
        if ((type && !equalsIgnoringCase(*type, "SMTP")) || !host || host->empty())
            continue;
        const std::string* encryption = g.find("encryption");
        const int security = !encryption                              ? None
                             : equalsIgnoringCase(*encryption, "SSL") ? SslTls
                             : equalsIgnoringCase(*encryption, "TLS") ? StartTls
                                                                      : None;
        // 10 is the length of "Transport ", so "Transport 123" gives the id "123", which an
        // identity names in its Transport entry.
        const std::string id = g.name.substr(10);
        std::string address;
        for (const IniGroup& identity : identities) {
            const std::string* transport = identity.find("Transport");
            const std::string* mail = identity.find("Email Address");
            if (transport && *transport == id && mail && !mail->empty()) {
                address = *mail;
                break;
            }
        }
        const std::string* port = g.find("port");
        const std::string* user = g.find("user");
        // KMail writes the setting only when it differs from its default, which is no login.
        const std::string* needsLogin = g.find("auth");
        const bool login = needsLogin && equalsIgnoringCase(*needsLogin, "true");
        rows.push_back(row("KMail", *host, portOr(port ? number(*port) : std::nullopt, security), address, security,
                           user ? *user : std::string(), login));
    }
    return rows;
}

std::vector<SmtpServerRow> msmtpServers(const MailClientFolders& folders) {
    std::vector<SmtpServerRow> rows;
    std::vector<fs::path> files;
    if (!folders.home.empty())
        files.push_back(folders.home / ".msmtprc");
    files.push_back(folders.configHome / "msmtp" / "config");
    for (const fs::path& file : files)
        if (const std::optional<std::string> text = readSmallFile(file))
            addMsmtpFile(*text, rows);
    return rows;
}

std::vector<SmtpServerRow> mailClientServers(const MailClientFolders& folders) {
    std::vector<SmtpServerRow> rows;
    // The readers share one signature, so their addresses fit one list, whose order is the order
    // of the rows. Of equal rows the first found stays. The vector a reader returns lives until
    // the inner loop ends, so its rows can be moved out.
    for (auto* reader : {&thunderbirdServers, &evolutionServers, &kmailServers, &msmtpServers})
        for (SmtpServerRow& found : reader(folders))
            if (std::find(rows.begin(), rows.end(), found) == rows.end())
                rows.push_back(std::move(found));
    return rows;
}

} // namespace settings
