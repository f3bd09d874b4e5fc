#include "text/SmsCount.h"

#include "text/Codepage.h"

#include <string>

namespace smstext {

namespace {

// The GSM 03.38 default alphabet, in the order of its table (ESC, at 0x1B, left out).
constexpr std::u32string_view kBasic = U"@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
                                       U"¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà";
// Its extension table: each takes an escape septet before it.
constexpr std::u32string_view kExtension = U"\f^{}\\[~]|€";

constexpr int kGsmSingle = 160, kGsmPart = 153, kUcsSingle = 70, kUcsPart = 67;

// Septets of one character; 0 when GSM 7-bit cannot hold it.
int septets(char32_t c) {
    if (kBasic.find(c) != std::u32string_view::npos)
        return 1;
    if (kExtension.find(c) != std::u32string_view::npos)
        return 2;
    return 0;
}

// Fills parts of `part` units from the start, moving a character that does not fit whole into
// the next part; a text within `single` goes as one SMS.
template <typename Width> SmsCount packed(std::u32string_view text, Coding coding, int single, int part, Width width) {
    SmsCount count;
    count.coding = coding;
    for (char32_t c : text)
        count.units += width(c);
    if (count.units == 0)
        return count;
    if (count.units <= single) {
        count.parts = 1;
        count.left = single - count.units;
        return count;
    }
    int used = 0;
    count.parts = 1;
    for (char32_t c : text) {
        const int w = width(c);
        if (used + w > part) {
            ++count.parts;
            used = 0;
        }
        used += w;
    }
    count.left = part - used;
    return count;
}

} // namespace

SmsCount countSms(std::u32string_view text) {
    bool gsm = true;
    for (char32_t c : text)
        gsm = gsm && septets(c) > 0;
    if (gsm)
        return packed(text, Coding::Gsm7, kGsmSingle, kGsmPart, septets);
    // Characters beyond the 16-bit plane take two UTF-16 units, kept together in one part.
    return packed(text, Coding::Ucs2, kUcsSingle, kUcsPart, [](char32_t c) { return c > 0xFFFF ? 2 : 1; });
}

SmsCount countSmsCp1251(std::string_view text) {
    std::u32string wide;
    wide.reserve(text.size());
    for (char c : text)
        wide.push_back(codepage::cp1251ToUnicode(static_cast<unsigned char>(c)));
    return countSms(wide);
}

} // namespace smstext
