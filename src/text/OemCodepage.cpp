/*
 * Converts single characters and whole strings through two 256-byte lookup tables, built on first
 * use and shared by the whole process. Building asks iconv for each byte's counterpart, then pairs
 * the bytes left over, and derives the second table by inverting the first. Because the first
 * table is a permutation, the inversion fills each entry exactly once.
 */
#include "text/OemCodepage.h"

#include <array>
#include <iconv.h>
#include <vector>

namespace codepage::oem {

namespace {

struct Tables {
    std::array<unsigned char, 256> toOem{};
    std::array<unsigned char, 256> toAnsi{};
};

// The byte iconv gives for one byte, or -1 when the character has no place in the target code page.
int convertByte(iconv_t cd, unsigned char byte) {
    char in[1] = {static_cast<char>(byte)};
    char out[8];
    char* inPtr = in;
    char* outPtr = out;
    std::size_t inLeft = 1;
    std::size_t outLeft = sizeof out;
    // Puts the converter back in its initial state, so that an earlier failed byte cannot affect
    // this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || outPtr - out != 1)
        return -1;
    return static_cast<unsigned char>(out[0]);
}

Tables buildTables() {
    Tables t;
    std::array<bool, 256> ansiMapped{};
    std::array<bool, 256> oemUsed{};
    iconv_t cd = iconv_open("CP866", "CP1251");
    for (int b = 0; b < 256; ++b) {
        // If the converter could not be opened, bytes 33 to 255 all stay unmapped here and the
        // pairing below gives each one itself.
        int oem = b <= 32 ? b : (cd == reinterpret_cast<iconv_t>(-1) ? -1 : convertByte(cd, b));
        if (oem >= 0 && !oemUsed[oem]) {
            t.toOem[b] = static_cast<unsigned char>(oem);
            oemUsed[oem] = true;
            ansiMapped[b] = true;
        }
    }
    if (cd != reinterpret_cast<iconv_t>(-1))
        iconv_close(cd);
    // Pair the leftovers of both sides so that the tables stay a permutation.
    std::vector<int> freeOem;
    for (int b = 0; b < 256; ++b)
        if (!oemUsed[b])
            freeOem.push_back(b);
    std::size_t next = 0;
    // Each mapped byte used up exactly one OEM byte, so freeOem holds as many entries as there are
    // unmapped bytes and next cannot run past its end.
    for (int b = 0; b < 256; ++b)
        if (!ansiMapped[b])
            t.toOem[b] = static_cast<unsigned char>(freeOem[next++]);
    for (int b = 0; b < 256; ++b)
        t.toAnsi[t.toOem[b]] = static_cast<unsigned char>(b);
    return t;
}

const Tables& tables() {
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static const Tables t = buildTables();
    return t;
}

} // namespace

char toOem(char ansi) {
    return static_cast<char>(tables().toOem[static_cast<unsigned char>(ansi)]);
}
char toAnsi(char oem) {
    return static_cast<char>(tables().toAnsi[static_cast<unsigned char>(oem)]);
}

std::string toOem(std::string_view ansi) {
    const auto& t = tables().toOem;
    std::string out(ansi.size(), '\0');
    for (std::size_t i = 0; i < ansi.size(); ++i)
        out[i] = static_cast<char>(t[static_cast<unsigned char>(ansi[i])]);
    return out;
}

std::string toAnsi(std::string_view oem) {
    const auto& t = tables().toAnsi;
    std::string out(oem.size(), '\0');
    for (std::size_t i = 0; i < oem.size(); ++i)
        out[i] = static_cast<char>(t[static_cast<unsigned char>(oem[i])]);
    return out;
}

} // namespace codepage::oem
