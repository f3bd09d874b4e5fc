// The mail clients' configuration readers: Thunderbird's profiles.ini and prefs.js, Evolution's
// sources, KMail's transports and identities, msmtp's two files. The input is cut into those
// nine files (see the paths below); any bytes are read without a crash, an ini entry never runs
// past its line, and no server row comes twice. The seeds are small files in each client's own format.
#include "FuzzInput.h"

#include "settings/MailClients.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace {

// The files, in the order of the input's parts. profiles.ini's seeds name the profile "p".
const char* const kFiles[] = {
    "home/.thunderbird/profiles.ini",
    "home/.thunderbird/p/prefs.js",
    "config/evolution/sources/a.source",
    "config/evolution/sources/b.source",
    "config/evolution/sources/c.source",
    "config/mailtransports",
    "config/emailidentities",
    "home/.msmtprc",
    "config/msmtp/config",
};
constexpr std::size_t kCount = sizeof kFiles / sizeof kFiles[0];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fuzz::split(data, size, kCount);
    fuzz::clear();
    const auto& root = fuzz::scratchFolder();
    for (std::size_t i = 0; i < kCount; ++i) {
        const std::filesystem::path file = root / kFiles[i];
        std::filesystem::create_directories(file.parent_path());
        fuzz::writeFile(file, parts[i]);
    }
    for (const auto& group : settings::parseIni(parts[0]))
        for (const auto& [key, value] : group.entries)
            if (key.find('\n') != std::string::npos || value.find('\n') != std::string::npos)
                fuzz::fail("an ini entry holds a line end");

    const settings::MailClientFolders folders{root / "home", root / "config"};
    const auto rows = settings::mailClientServers(folders);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j)
            if (rows[j] == rows[i])
                fuzz::fail("a row twice");
    }
    return 0;
}
