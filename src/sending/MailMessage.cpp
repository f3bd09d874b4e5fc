/*
 * Produces the text of a mail and the form it takes in SMTP's DATA phase. needsQuotedPrintable
 * gives the answer that BuildMessage takes as its flag, while messageDate and makeMessageId supply
 * two of its headers. dataForWire must come last, since it doubles dots and sets line ends on the
 * finished lines. The only state kept between calls is the salt and counter behind the message
 * ids.
 */
#include "sending/MailMessage.h"

#include "text/Clock.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <random>

namespace sending {

namespace {

// Without line breaks a value cannot begin a header of its own: "Hi\r\nBcc: x" becomes "HiBcc: x"
// within the same line.
std::string oneLine(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c != '\r' && c != '\n')
            out += c;
    }
    return out;
}

void addHeader(std::string& out, std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    out += oneLine(value);
    out += "\r\n";
}

bool isDomainChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

std::string senderDomain(std::string_view from) {
    auto at = from.rfind('@');
    if (at == std::string_view::npos)
        return {};
    std::string_view domain = from.substr(at + 1);
    while (!domain.empty() && (domain.back() == '>' || domain.back() == ' '))
        domain.remove_suffix(1);
    // A domain without an inner dot, such as "localhost", yields an empty string, and
    // makeMessageId then puts in its fixed domain.
    if (domain.empty() || domain.front() == '.' || domain.back() == '.' || domain.find('.') == domain.npos)
        return {};
    for (char c : domain) {
        if (!isDomainChar(c))
            return {};
    }
    return std::string(domain);
}

} // namespace

std::string BuildMessage(const Mail& mail, std::string_view date, std::string_view messageId, bool quotedPrintable) {
    std::string out;
    out.reserve(300 + mail.body.size());
    addHeader(out, "Content-Type", "text/plain; charset=windows-1251");
    addHeader(out, "From", mail.from);
    // Tested after the line breaks are removed, so a subject made only of them adds no empty
    // header.
    if (!oneLine(mail.subject).empty())
        addHeader(out, "Subject", mail.subject);
    addHeader(out, "To", mail.to);
    addHeader(out, "Date", date);
    std::string id = oneLine(messageId);
    if (!id.empty() && id.front() != '<')
        id = "<" + id + ">";
    addHeader(out, "Message-ID", id);
    addHeader(out, "MIME-Version", "1.0");
    addHeader(out, "Content-Transfer-Encoding", quotedPrintable ? "quoted-printable" : "8bit");
    addHeader(out, "X-Mailer", "Quillpost 2.2");
    out += "\r\n";
    // The function's name is qualified because the bool parameter of the same name hides it here.
    out += quotedPrintable ? sending::quotedPrintable(mail.body) : mail.body;
    out += "\r\n";
    return out;
}

bool needsQuotedPrintable(std::string_view body, bool eightBitMime) {
    constexpr std::size_t kMaxLine = 998;
    std::size_t line = 0;
    for (char c : body) {
        if (c == '\r' || c == '\n') {
            line = 0;
            continue;
        }
        // A line of 998 characters passes and the 999th forces encoding, even when the server
        // takes 8-bit text. SMTP allows 1000 with the CRLF.
        if (++line > kMaxLine)
            return true;
        if (!eightBitMime && static_cast<unsigned char>(c) >= 0x80)
            return true;
    }
    return false;
}

std::string quotedPrintable(std::string_view text) {
    constexpr std::size_t kMaxLine = 76;
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3 / 2 + 8);
    std::size_t line = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because windows-1251 letters can be negative as char and would give a wrong
        // index into the hex digits.
        const auto u = static_cast<unsigned char>(text[i]);
        const bool last = i + 1 == text.size();
        // A blank at the end of the text would be lost to the relays that strip trailing blanks.
        const bool literal = (u >= 33 && u <= 126 && u != '=') || ((u == ' ' || u == '\t') && !last);
        // An escape counts as three columns at once, so a soft break never splits it. At column 73
        // an escape would reach 76: it moves to the next line, as 75 is the limit, unless it is
        // the last character, which may fill all 76.
        const std::size_t width = literal ? 1 : 3;
        // Room is kept for the "=" of a soft break unless this is the last character.
        if (line + width > (last ? kMaxLine : kMaxLine - 1)) {
            out += "=\r\n";
            line = 0;
        }
        if (literal) {
            out += static_cast<char>(u);
        } else {
            out += '=';
            // The high half comes first, in capitals: byte 0xE9 becomes "=E9".
            out += hex[u >> 4];
            out += hex[u & 0x0f];
        }
        line += width;
    }
    return out;
}

std::string formatMessageDate(const std::tm& local, long utcOffsetSeconds) {
    // Mail dates need English names, so they come from these tables and not from the locale.
    static constexpr std::array<const char*, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    long offsetMinutes = utcOffsetSeconds / 60;
    // The sign is taken before the value is made positive; -1800 seconds is -30 minutes and has to
    // give "-0030", though its hours are 0. Likewise -12600 gives "-0330".
    char sign = offsetMinutes < 0 ? '-' : '+';
    if (offsetMinutes < 0)
        offsetMinutes = -offsetMinutes;
    char buffer[64];
    // The double remainder keeps the index inside the table even for negative fields: weekday -1
    // becomes 6, "Sat".
    std::snprintf(buffer, sizeof buffer, "%s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                  days[(local.tm_wday % 7 + 7) % 7], local.tm_mday, months[(local.tm_mon % 12 + 12) % 12],
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, sign, offsetMinutes / 60,
                  offsetMinutes % 60);
    return buffer;
}

std::string messageDate(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    // localtime_r fills in tm_gmtoff for that very moment, so daylight saving time is already
    // counted.
    return formatMessageDate(local, local.tm_gmtoff);
}

std::string makeMessageId(std::string_view from) {
    // The counter separates ids made within the same second, and the salt, drawn once per process,
    // separates programs running side by side. The atomic counter lets several threads ask at
    // once.
    static std::atomic<unsigned> counter{0};
    static const unsigned long long salt = [] {
        std::random_device device;
        return (static_cast<unsigned long long>(device()) << 32) ^ device();
    }();
    std::string domain = senderDomain(from);
    if (domain.empty())
        domain = "quillpost.invalid";
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "<%lld.%016llx.%u@", static_cast<long long>(wallclock::now()), salt,
                  counter.fetch_add(1) + 1);
    // The domain is appended outside the fixed buffer, as its length comes from the sender's
    // address and has no bound here.
    return buffer + domain + ">";
}

std::string dataForWire(std::string_view content) {
    std::string out;
    out.reserve(content.size() + 16);
    // True from the start, so that a dot opening the very first line is doubled as well.
    bool lineStart = true;
    for (std::size_t i = 0; i < content.size(); ++i) {
        char c = content[i];
        if (c == '\r' || c == '\n') {
            // A CRLF pair counts as one line end; a lone CR or LF also goes out as CRLF.
            if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n')
                ++i;
            out += "\r\n";
            lineStart = true;
            continue;
        }
        // A line holding just a dot ends the DATA phase, so a leading dot is doubled and the
        // receiver removes it again: ".x" travels as "..x".
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = false;
    }
    // The closing dot needs a line of its own. "a" becomes "a\r\n.\r\n", text that already ends in
    // a line break gets no second one, and empty content gives just ".\r\n".
    if (!lineStart)
        out += "\r\n";
    out += ".\r\n";
    return out;
}

} // namespace sending
