#pragma once

#include <string>
#include <string_view>

namespace peertext {

// A text a peer sent (a server's reply, its EHLO lines), made fit to be shown on a terminal or in a
// box: a tab becomes a blank and every other control character (bytes 0..31 and 127, the escape and
// carriage return among them) a "?", so that a peer cannot move the cursor, clear the screen or write
// over what is shown. Line breaks ("\n") between the lines of a reply stay; all other bytes stay as
// they are.
std::string cleaned(std::string_view text);

} // namespace peertext
