/*
 * Checks the characters and the shape of mail addresses and domains by plain scanning, CheckMail
 * building on the other two functions.
 */
#include "settings/AddressRules.h"

namespace settings {

bool CheckMailChars(std::string_view text) {
    for (char c : text) {
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-' && c != '.' && c != '_')
            return false;
    }
    return true;
}

bool CheckDomain(std::string_view domain) {
    if (domain.find('@') != std::string_view::npos || domain.size() < 4)
        return false;
    auto dot = domain.find('.');
    // For "ab.c" the dot is at 2 and 2 + 2 reaches the size 4, so it fails; "a.bc" gives 3 and
    // passes.
    if (dot == std::string_view::npos || dot + 2 >= domain.size())
        return false;
    return CheckMailChars(domain);
}

bool CheckMail(std::string_view address) {
    auto at = address.find('@');
    if (at == std::string_view::npos || at == 0)
        return false;
    return CheckMailChars(address.substr(0, at)) && CheckDomain(address.substr(at + 1));
}

} // namespace settings
