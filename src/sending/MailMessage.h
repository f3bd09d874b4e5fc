#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace sending {

// One e-mail as the dispatch hands it over: windows-1251 bytes, the body one line.
struct Mail {
    std::string from, to, subject, body;
};

// The DATA content of a mail, before dot-stuffing: the header lines, an empty line and
// the body, every line ended by CRLF. Line breaks inside header values are removed so that
// no value can add a header of its own.
// With quotedPrintable the body goes quoted-printable instead of as 8-bit text.
std::string BuildMessage(const Mail& mail, std::string_view date, std::string_view messageId,
                         bool quotedPrintable = false);

// True when the body cannot go as it is: a line longer than the 998 bytes a relay passes
// unbroken, or 8-bit bytes for a server that did not offer 8BITMIME.
bool needsQuotedPrintable(std::string_view body, bool eightBitMime);

// Quoted-printable text in lines of at most 76 characters, joined by soft line breaks.
std::string quotedPrintable(std::string_view text);

// "Tue, 22 Dec 2026 02:10:44 +0300": the given moment in local time with its offset.
std::string messageDate(std::time_t when);
// The same for a broken-down time and its offset from UTC in seconds.
std::string formatMessageDate(const std::tm& local, long utcOffsetSeconds);

// "<unique@domain>", the domain taken from the sender's address when it has a usable one.
std::string makeMessageId(std::string_view from);

// The content as it goes over the wire after DATA: every line break as CRLF, a leading
// dot of a line doubled, a final CRLF, and the closing "." line.
std::string dataForWire(std::string_view content);

} // namespace sending
