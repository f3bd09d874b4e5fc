#pragma once

#include <string_view>

// How a phone or modem that sends SMS itself cuts a text into parts: in the GSM 7-bit alphabet
// when every character is in it or in its extension table (which takes two septets), 160
// septets for one SMS and 153 for each part of several; otherwise in UCS-2, 70 characters for
// one SMS and 67 for each part of several. A two-septet character is never cut across parts.
namespace smstext {

enum class Coding { Gsm7, Ucs2 };

struct SmsCount {
    Coding coding = Coding::Gsm7;
    int units = 0; // septets, or UTF-16 units
    int parts = 0; // 0 for an empty text
    int left = 0;  // units still free in the last part
};

SmsCount countSms(std::u32string_view text);
// The same for windows-1251 text, as the program holds it.
SmsCount countSmsCp1251(std::string_view text);

} // namespace smstext
