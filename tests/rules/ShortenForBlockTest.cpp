/*
 * Checks that composer::shortenForBlock cuts a text to the room a message has by taking characters
 * off the end of its last line. shortenOneAtATime reaches the same result the slow way, recounting
 * after each dropped character, and serves as the reference. The table holds both to written-out
 * results, one test cuts a very long line, and random texts compare the two where no result is
 * written out.
 */
#include "rules/composer.h"
#include "text/Codepage.h"

#include <gtest/gtest.h>

#include <random>

namespace {

std::string cp(std::string_view utf8) {
    return codepage::utf8ToCp1251(utf8);
}

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// The rule as the composer states it: count the whole text, drop one character, count again.
std::string shortenOneAtATime(std::string text, bool cyrillic, int maxSymbols, int senderLength) {
    // The loop ends at the full room, not at the capacity lowered by the reserve: with a room of
    // 139, 140 letters are held against 133 and one goes, then 139 letters need no reserve and
    // fit.
    for (;;) {
        const auto lines = composer::messageLines(text);
        // An empty text has no lines, so this has to come before lines.back() is read.
        if (lines.empty())
            return text;
        const composer::TextCount count = composer::countText(lines, cyrillic, maxSymbols, senderLength);
        if (count.countedLength <= count.sendCapacity || lines.back().empty())
            return text;
        // A closing line break stays and the character before it goes. CR LF is tested first
        // because such a text ends with LF too, and its CR would be dropped as a character. The
        // last line isn't empty here, so end is at least 1.
        std::size_t end = text.size();
        if (text.ends_with("\r\n"))
            end -= 2;
        else if (text.ends_with('\n'))
            end -= 1;
        text.erase(end - 1, 1);
    }
}

struct ShortenCase {
    const char* name;
    std::string text;
    bool cyrillic;
    int maxSymbols;
    int senderLength;
    std::string expected;
};

TEST(ShortenForBlock, CutsTheEndOfTheLastLineUntilTheTextFits) {
    const std::string a70(70, 'a');
    // The room is maxSymbols less senderLength, here mostly 159 - 20 = 139. Sent as Latin, щ
    // counts 3, so 46 of them make 138 and fit while 47 make 141.
    const ShortenCase cases[] = {
        {"text that fits is unchanged", std::string(139, 'a'), false, 159, 20, std::string(139, 'a')},
        {"pasted text is cut to the room", std::string(300, 'a'), false, 159, 20, std::string(139, 'a')},
        {"character typed in the middle: the last one goes", a70 + "X" + std::string(68, 'b') + "z", false, 159, 20,
         a70 + "X" + std::string(68, 'b')},
        {"empty last line stops it", std::string(150, 'a') + "\n\n", false, 159, 20, std::string(150, 'a') + "\n\n"},
        {"a trailing line break stays", std::string(150, 'a') + "\n", false, 159, 20, std::string(139, 'a') + "\n"},
        {"a trailing CR LF stays", std::string(150, 'a') + "\r\n", false, 159, 20, std::string(139, 'a') + "\r\n"},
        {"line breaks do not count", "abc\r\n" + std::string(200, 'x'), false, 159, 20,
         "abc\r\n" + std::string(136, 'x')},
        {"an emptied last line gives way to the one before", "aaaaaaaaaaaa\nbb", false, 10, 0, "aaaaaaaaaa\n"},
        {"Latin counts transliterated lengths", std::string(138, 'a') + cp("щ"), false, 159, 20, std::string(138, 'a')},
        {"Cyrillic letters go by their Latin length", repeat(cp("щ"), 50), false, 159, 20, repeat(cp("щ"), 46)},
        {"Cyrillic sending counts each letter once", repeat(cp("щ"), 50), true, 69, 20, repeat(cp("щ"), 49)},
        {"Cyrillic text near the limit keeps what fits", std::string(138, 'a') + cp("жж"), false, 159, 20,
         std::string(138, 'a')},
        {"a line break that becomes the last one stays: its line empties and stops it", "ab\ncd\nef", false, 1, 0,
         "ab\n\n"},
        {"a sender as long as the limit takes every character", "abc", false, 20, 20, ""},
        {"nothing to shorten in an empty text", "", false, 159, 20, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(composer::shortenForBlock(c.text, c.cyrillic, c.maxSymbols, c.senderLength), c.expected);
        EXPECT_EQ(shortenOneAtATime(c.text, c.cyrillic, c.maxSymbols, c.senderLength), c.expected);
    }
}

TEST(ShortenForBlock, PastedLineWithoutCyrillicEndsExactlyAtTheRoom) {
    std::string text;
    for (int i = 0; text.size() < 100000; ++i)
        text += "word" + std::to_string(i) + (i % 7 == 6 ? ", " : " ");
    // The reference is left out here: it would recount the text nearly 100000 times.
    const std::string shortened = composer::shortenForBlock(text, false, 159, 20);
    EXPECT_EQ(shortened, text.substr(0, 139));
}

TEST(ShortenForBlock, MatchesShorteningOneCharacterAtATime) {
    // The letters differ in Latin length (щ 3, ж 2, ь 1), and a lone CR can become half of a line
    // break once the characters after it are gone.
    const std::string alphabet = "aZ 7\n\n\r" + cp("щьжґЁя");
    std::mt19937 random(20261222);
    for (int round = 0; round < 5000; ++round) {
        const int length = std::uniform_int_distribution<int>(0, 60)(random);
        std::string text;
        for (int i = 0; i < length; ++i)
            text += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
        const bool cyrillic = random() % 2 == 0;
        // The sender may be longer than the limit, so some rounds have no room at all.
        const int maxSymbols = std::uniform_int_distribution<int>(0, 60)(random);
        const int senderLength = std::uniform_int_distribution<int>(0, 25)(random);
        ASSERT_EQ(composer::shortenForBlock(text, cyrillic, maxSymbols, senderLength),
                  shortenOneAtATime(text, cyrillic, maxSymbols, senderLength))
            << "text \"" << text << "\" cyrillic " << cyrillic << " max " << maxSymbols << " sender " << senderLength;
    }
}

} // namespace
