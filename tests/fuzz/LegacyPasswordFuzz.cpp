// The older scrambled password form, for both stored passwords: any text decodes without a fault, and a
// password it gives scrambles back to a text that decodes to the same password.
#include "settings/LegacyEncoder.h"
#include "settings/PasswordProtector.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view stored(reinterpret_cast<const char*>(data), size);
    for (const auto kind : {settings::LegacyPasswordKind::SmtpPassword, settings::LegacyPasswordKind::DialUpPassword}) {
        const auto password = settings::decodeLegacyPassword(stored, kind);
        if (password &&
            settings::decodeLegacyPassword(settingstest::encodeLegacyPassword(*password, kind), kind) != password)
            std::abort();
    }
    return 0;
}
