/*
 * Works on a copy, byte by byte, testing for the tab first because it too lies below 0x20.
 */
#include "text/PeerText.h"

namespace peertext {

std::string cleaned(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u == '\t')
            c = ' ';
        else if ((u < 0x20 && u != '\n') || u == 0x7F)
            c = '?';
    }
    return out;
}

} // namespace peertext
