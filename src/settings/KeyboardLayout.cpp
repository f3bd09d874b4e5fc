/*
 * Derives an eight-digit keyboard layout identifier from the locale variables of the environment
 * by looking the locale up in a fixed table; the desktop itself is not asked, and activation
 * always reports failure.
 */
#include "settings/KeyboardLayout.h"

#include <cstdlib>

namespace settings {

namespace {

struct LocaleLayout {
    std::string_view locale; // language, or language_TERRITORY where the territory makes the difference
    std::string_view id;
};

// Territory entries come before the plain language they refine.
constexpr LocaleLayout kLayouts[] = {
    {"en_GB", "00000809"}, {"en_IE", "00001809"}, {"en_CA", "00001009"}, {"fr_CA", "00001009"}, {"fr_BE", "0000080C"},
    {"fr_CH", "0000100C"}, {"de_CH", "00000807"}, {"pt_BR", "00000416"}, {"en", "00000409"},    {"ru", "00000419"},
    {"uk", "00000422"},    {"be", "00000423"},    {"kk", "0000043F"},    {"de", "00000407"},    {"fr", "0000040C"},
    {"it", "00000410"},    {"es", "0000040A"},    {"pt", "00000816"},    {"pl", "00000415"},    {"cs", "00000405"},
    {"sk", "0000041B"},    {"bg", "00000402"},    {"sr", "00000C1A"},    {"tr", "0000041F"},    {"nl", "00000413"},
    {"sv", "0000041D"},    {"fi", "0000040B"},    {"lt", "00010427"},    {"lv", "00000426"},    {"et", "00000425"},
    {"ro", "00000418"},    {"hu", "0000040E"},
};

} // namespace

std::string layoutIdForLocale(std::string_view locale) {
    // "ru_RU.UTF-8@euro" -> language "ru", territory "RU"
    locale = locale.substr(0, locale.find_first_of(".@"));
    const std::string_view language = locale.substr(0, locale.find('_'));
    // The exact name is tried over the whole table before the bare language. "en_GB" matches at
    // once and gives 00000809, while "en_US" has no entry and falls to "en", 00000409.
    for (const auto& entry : kLayouts)
        if (entry.locale == locale)
            return std::string(entry.id);
    for (const auto& entry : kLayouts)
        if (entry.locale == language)
            return std::string(entry.id);
    return {};
}

std::string LocaleKeyboardLayout::activeLayoutId() const {
    // The first variable that is set and not empty decides, even if its locale has no entry:
    // LC_ALL=C gives an empty identifier without a look at LANG.
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char* value = std::getenv(variable); value && *value)
            return layoutIdForLocale(value);
    return {};
}

bool LocaleKeyboardLayout::activate(std::string_view) {
    return false;
}

} // namespace settings
