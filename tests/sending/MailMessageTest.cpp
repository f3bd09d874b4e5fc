/*
 * Pins down the exact text of an outgoing e-mail, from the header block to the bytes sent after
 * DATA. BuildMessage takes the date and the message id as arguments, so its tests pass constants
 * and compare whole texts, while the functions that make those two values are tested apart. The
 * wire form and quoted-printable are checked by tables of input and expected output. The
 * quoted-printable cases are also decoded again with the decoder from the test support, so that an
 * encoding must lead back to the original bytes.
 */
#include "sending/MailMessage.h"

#include "QuotedPrintable.h"

#include <algorithm>
#include <gtest/gtest.h>

using sending::BuildMessage;
using sending::Mail;

namespace {

const char* const date = "Tue, 22 Dec 2026 02:10:44 +0300";
const char* const id = "<1.2@example.ru>";

} // namespace

// The whole text is compared, so a header that is moved, added or dropped fails here. The body
// comes in without a line end and gets its CRLF from BuildMessage.
TEST(BuildMessage, HeadersComeInFixedOrderWithCrlfAndTheBodyLast) {
    Mail mail{"me@example.ru", "79161234567@sms.example.ru", "1/2", "Hello there"};
    EXPECT_EQ(BuildMessage(mail, date, id), "Content-Type: text/plain; charset=windows-1251\r\n"
                                            "From: me@example.ru\r\n"
                                            "Subject: 1/2\r\n"
                                            "To: 79161234567@sms.example.ru\r\n"
                                            "Date: Tue, 22 Dec 2026 02:10:44 +0300\r\n"
                                            "Message-ID: <1.2@example.ru>\r\n"
                                            "MIME-Version: 1.0\r\n"
                                            "Content-Transfer-Encoding: 8bit\r\n"
                                            "X-Mailer: Quillpost 2.2\r\n"
                                            "\r\n"
                                            "Hello there\r\n");
}

TEST(BuildMessage, EmptySubjectLeavesTheSubjectLineOut) {
    std::string text = BuildMessage({"me@example.ru", "to@example.ru", "", "x"}, date, id);
    EXPECT_EQ(text.find("Subject"), std::string::npos);
    // To follows From directly, so no empty line is left where the subject would be. An empty line
    // there would end the headers early.
    EXPECT_NE(text.find("From: me@example.ru\r\nTo: to@example.ru\r\n"), std::string::npos);
}

TEST(BuildMessage, LineBreaksInHeaderValuesCannotAddHeaders) {
    Mail mail{"me@example.ru\r\nBcc: all@example.ru", "to@example.ru\n", "1/2\r\nX-Evil: 1", "body"};
    // This id has no angle brackets and gets them added; the constant used by the other tests
    // already has them and keeps a single pair.
    std::string text = BuildMessage(mail, date, "a@b\r\nX-More: 1");
    EXPECT_NE(text.find("From: me@example.ruBcc: all@example.ru\r\n"), std::string::npos);
    EXPECT_NE(text.find("To: to@example.ru\r\n"), std::string::npos);
    EXPECT_NE(text.find("Subject: 1/2X-Evil: 1\r\n"), std::string::npos);
    EXPECT_NE(text.find("Message-ID: <a@bX-More: 1>\r\n"), std::string::npos);
    // A header can begin only after a line end, so the text "Bcc:" may remain as long as no CRLF
    // stands before it.
    EXPECT_EQ(text.find("\r\nBcc:"), std::string::npos);
    EXPECT_EQ(text.find("\r\nX-Evil:"), std::string::npos);
}

TEST(BuildMessage, WindowsCyrillicBodyPassesByteForByte) {
    std::string body = "\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0! \xb8\xa8\x98"; // "Привет, мир! ёЁ" and 0x98
    std::string text = BuildMessage({"a@b.ru", "c@d.ru", "", body}, date, id);
    // The 6 is the blank line's CRLF pair (4 bytes) and the closing CRLF (2). Cutting exactly that
    // tail shows that the body starts right after the headers and that no byte was converted, 0x98
    // included.
    EXPECT_EQ(text.substr(text.size() - body.size() - 6), "\r\n\r\n" + body + "\r\n");
}

TEST(MessageDate, FollowsTheInternetDateFormat) {
    std::tm t{};
    // std::tm counts years from 1900, months from 0 and weekdays from Sunday as 0, so 11 is
    // December and 3 is Wednesday.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 2;
    t.tm_wday = 3;
    t.tm_hour = 7;
    t.tm_min = 5;
    t.tm_sec = 9;
    // The day has no leading zero, while hours, minutes and seconds are padded to two digits.
    EXPECT_EQ(sending::formatMessageDate(t, 3 * 3600), "Wed, 2 Dec 2026 07:05:09 +0300");
    // The offset is in seconds: -19800 is five and a half hours west. The sign stands once in
    // front, and the minutes are not negative themselves.
    EXPECT_EQ(sending::formatMessageDate(t, -(5 * 3600 + 30 * 60)), "Wed, 2 Dec 2026 07:05:09 -0530");
    EXPECT_EQ(sending::formatMessageDate(t, 0), "Wed, 2 Dec 2026 07:05:09 +0000");
}

// The sender's domain is used when it has a dot and holds neither blanks nor non-ASCII bytes; a
// stray ">" at its end is dropped. The other senders get a fixed domain under .invalid, a
// top-level name reserved so that it belongs to nobody.
TEST(MessageId, TakesTheSenderDomainWhenUsableAndIsUnique) {
    struct Case {
        const char* from;
        const char* domain;
    } cases[] = {
        {"me@mail.example.ru", "@mail.example.ru>"}, {"me@example.ru>", "@example.ru>"},
        {"no address", "@quillpost.invalid>"},       {"me@bad domain.ru", "@quillpost.invalid>"},
        {"me@localhost", "@quillpost.invalid>"},     {"me@\xe4\xee\xec.\xf0\xf4", "@quillpost.invalid>"},
    };
    for (const auto& c : cases) {
        std::string idText = sending::makeMessageId(c.from);
        EXPECT_EQ(idText.front(), '<') << c.from;
        EXPECT_EQ(idText.substr(idText.size() - std::string(c.domain).size()), c.domain) << c.from;
        EXPECT_EQ(idText.find_first_of(" \r\n"), std::string::npos) << c.from;
    }
    // The same sender twice must still give two ids, so the part before the @ cannot depend on the
    // address alone.
    EXPECT_NE(sending::makeMessageId("a@b.ru"), sending::makeMessageId("a@b.ru"));
}

// SMTP ends the message at a line holding a single dot, so a dot at the start of a line is
// doubled: ".\r\n" goes out as "..\r\n" before the real end mark. A dot inside a line, as in
// "a.b", stays as it is. Bare CR and bare LF each become CRLF, an unfinished last line is ended,
// and an empty message is just the end mark.
TEST(DataForWire, DoublesLeadingDotsEndsLinesWithCrlfAndCloses) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a\r\n", "a\r\n.\r\n"},
        {".\r\n", "..\r\n.\r\n"},
        {"H: v\r\n\r\n.hidden line\r\n", "H: v\r\n\r\n..hidden line\r\n.\r\n"},
        {"a.b\r\n..two\r\n", "a.b\r\n...two\r\n.\r\n"},
        {"bare\nlf\rcr\r\n.x", "bare\r\nlf\r\ncr\r\n..x\r\n.\r\n"},
        {"", ".\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sending::dataForWire(c.in), c.out) << c.in;
}

// An encoded line holds at most 76 characters, the closing "=" of a soft break included: 80
// letters split into 75 plus "=" and then 5. An escape is not cut in two: after 74 letters "=FF"
// would reach 77, so the break comes before it. A blank at the very end becomes =20, since mail
// systems may strip trailing blanks.
TEST(QuotedPrintable, EncodesWhatMustBeEncodedAndKeepsLinesShort) {
    struct Case {
        std::string text, encoded;
    } cases[] = {
        {"plain text", "plain text"},
        {"a=b", "a=3Db"},
        {"ends in a blank ", "ends in a blank=20"},
        {"\xcf\xf0\xe8", "=CF=F0=E8"},
        {std::string(80, 'x'), std::string(75, 'x') + "=\r\n" + std::string(5, 'x')},
        {std::string(74, 'x') + "\xff", std::string(74, 'x') + "=\r\n=FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sending::quotedPrintable(c.text), c.encoded);
        EXPECT_EQ(smtptest::decodeQuotedPrintable(c.encoded), c.text);
    }
    // The 500 high bytes take three characters each and the 700 letters one each, so line breaks
    // fall both between escapes and in plain text.
    const std::string mixed = std::string(500, '\xe0') + " = . " + std::string(700, 'y');
    const std::string encoded = sending::quotedPrintable(mixed);
    for (std::size_t pos = 0, end; pos < encoded.size(); pos = end + 2) {
        // After the last CRLF find returns npos, and min turns that into the end of the text, so
        // the last line is measured too and the loop then stops.
        end = std::min(encoded.find("\r\n", pos), encoded.size());
        EXPECT_LE(end - pos, 76u);
    }
    EXPECT_EQ(smtptest::decodeQuotedPrintable(encoded), mixed);
}

// SMTP allows 998 characters in a line without its CRLF, so 999 need encoding even when the second
// argument, 8BITMIME support, is true. Bytes above 127 need it only without that support.
TEST(QuotedPrintable, IsNeededForOverlongLinesAndForEightBitsWithout8BitMime) {
    EXPECT_FALSE(sending::needsQuotedPrintable(std::string(998, 'a'), true));
    EXPECT_TRUE(sending::needsQuotedPrintable(std::string(999, 'a'), true));
    EXPECT_FALSE(sending::needsQuotedPrintable("\xcf\xf0\xe8", true));
    EXPECT_TRUE(sending::needsQuotedPrintable("\xcf\xf0\xe8", false));
    EXPECT_FALSE(sending::needsQuotedPrintable("Latin only", false));
}
