/*
 * Tables of texts with the verdict CheckDomain and CheckMail must give, each run through a loop
 * that names the text when a case fails.
 */
#include "settings/AddressRules.h"

#include <gtest/gtest.h>

#include <string>

using settings::CheckDomain;
using settings::CheckMail;

namespace {

struct Case {
    const char* text;
    bool holds;
};

TEST(AddressRules, DomainRuleAsGiven) {
    // What follows the first dot decides several cases: "x.y.z" has three characters there and
    // holds, "ab.c" has one and fails.
    const Case cases[] = {
        {"mail.ru", true},
        {"a.bc", true},
        {"a.b", false},
        {"ab.", false},
        {"abc", false},
        {"x.y.z", true},
        {".abc", true},
        {"a..b", true},
        {"ex@ample.org", false},
        {"exa mple.org", false},
        {"", false},
        {"почта.рф", false},
        {"sms.operator.example", true},
        {"ab.c", false},
        {"a_b-c.de", true},
        {"a.bcdefg", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CheckDomain(c.text), c.holds);
    }
}

TEST(AddressRules, AddressRuleAsGiven) {
    const Case cases[] = {
        {"user@mail.ru", true},   {".user.@mail.ru", true},
        {"@mail.ru", false},      {"user", false},
        {"user@ma@il.ru", false}, {"us er@mail.ru", false},
        {"user@ab.c", false},     {"u@a.bc", true},
        {"юзер@mail.ru", false},  {"", false},
        {"user@", false},         {"a+b@mail.ru", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CheckMail(c.text), c.holds);
    }
}

} // namespace
