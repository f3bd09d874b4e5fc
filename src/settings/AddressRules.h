#pragma once
// The syntax rules of sender addresses and mail domains (also an operator's gateway domain).

#include <string_view>

namespace settings {

// Each character is a Latin letter, a digit, "-", "." or "_"; an empty text holds.
bool CheckMailChars(std::string_view text);

// The part after "@": no "@", at least 4 characters, a first "." with at least two characters
// after it, and only the characters of CheckMailChars. Nothing else is tested.
bool CheckDomain(std::string_view domain);

// A non-empty local part of the characters of CheckMailChars, "@", and a domain CheckDomain accepts.
bool CheckMail(std::string_view address);

} // namespace settings
