#pragma once
// The SMTP servers that the Linux mail clients of the user keep in their own files: Thunderbird
// (and its forks), Evolution, KMail and msmtp. Only server, port, security, user name and the
// sender address are read; passwords and keyrings never are. A file that cannot be read or
// understood is passed over.

#include "settings/SmtpSearch.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace settings {

struct MailClientFolders {
    std::filesystem::path home;       // $HOME
    std::filesystem::path configHome; // $XDG_CONFIG_HOME, or ~/.config
    // The folders of the current user.
    static MailClientFolders current();
};

// Thunderbird's profiles (profiles.ini in ~/.thunderbird, ~/.mozilla-thunderbird and the snap and
// flatpak folders): each server of each profile's prefs.js, with the address of an identity that
// sends through it.
std::vector<SmtpServerRow> thunderbirdServers(const MailClientFolders& folders);
// Evolution's mail transports among configHome/evolution/sources/*.source, in file name order,
// with the address of the identity that submits through each.
std::vector<SmtpServerRow> evolutionServers(const MailClientFolders& folders);
// KMail's transports in configHome/mailtransports, with the address of an identity of
// configHome/emailidentities that uses each.
std::vector<SmtpServerRow> kmailServers(const MailClientFolders& folders);
// Every account of ~/.msmtprc and configHome/msmtp/config that names a host.
std::vector<SmtpServerRow> msmtpServers(const MailClientFolders& folders);

// All of the above in that order, each row once.
std::vector<SmtpServerRow> mailClientServers(const MailClientFolders& folders);

// The parts of a file of "[group]" lines and "key=value" lines (profiles.ini, Evolution's sources,
// KMail's files), in file order. Blank lines and lines starting with "#" or ";" are left out.
struct IniGroup {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
    // The value of a key (its first entry), or nullptr.
    const std::string* find(std::string_view key) const;
};
std::vector<IniGroup> parseIni(std::string_view text);

} // namespace settings
