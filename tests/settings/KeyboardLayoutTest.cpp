/*
 * Checks how locale names map to eight-digit layout identifiers, and which environment variable
 * supplies the locale. The second test changes the process environment, so guard objects record
 * each variable beforehand and put it back at the end.
 */
#include "settings/KeyboardLayout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using settings::layoutIdForLocale;
using settings::LocaleKeyboardLayout;

TEST(KeyboardLayout, LocalesGiveLayoutIdentifiers) {
    const std::pair<const char*, const char*> cases[] = {
        {"ru_RU.UTF-8", "00000419"},
        {"ru", "00000419"},
        {"uk_UA.UTF-8", "00000422"},
        {"en_US.UTF-8", "00000409"},
        {"en_GB.UTF-8", "00000809"},
        {"de_DE@euro", "00000407"},
        {"de_CH.UTF-8", "00000807"},
        {"be_BY.UTF-8", "00000423"},
        {"C", ""},
        {"C.UTF-8", ""},
        {"POSIX", ""},
        {"", ""},
        {"xx_YY.UTF-8", ""},
    };
    for (const auto& [locale, id] : cases)
        EXPECT_EQ(layoutIdForLocale(locale), id) << locale;
}

// Restores one environment variable when it goes out of scope. The optional keeps an unset
// variable apart from an empty one, and the value is copied because a later setenv may invalidate
// getenv's pointer.
class Environment {
public:
    explicit Environment(const char* name) : name_(name) {
        if (const char* v = std::getenv(name))
            saved_ = v;
    }
    ~Environment() {
        if (saved_)
            ::setenv(name_, saved_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(KeyboardLayout, TheInputLocaleComesFromLcAllThenLcCtypeThenLang) {
    // The guards must come before the first unsetenv, or they would record the changed state.
    Environment all("LC_ALL"), ctype("LC_CTYPE"), lang("LANG");
    LocaleKeyboardLayout layout;
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_CTYPE");
    ::unsetenv("LANG");
    EXPECT_EQ(layout.activeLayoutId(), "");
    ::setenv("LANG", "de_DE.UTF-8", 1);
    EXPECT_EQ(layout.activeLayoutId(), "00000407");
    ::setenv("LC_CTYPE", "uk_UA.UTF-8", 1);
    EXPECT_EQ(layout.activeLayoutId(), "00000422");
    ::setenv("LC_ALL", "ru_RU.UTF-8", 1);
    EXPECT_EQ(layout.activeLayoutId(), "00000419");
    // Activation reports false even for the identifier just returned as active.
    EXPECT_FALSE(layout.activate("00000419"));
}
