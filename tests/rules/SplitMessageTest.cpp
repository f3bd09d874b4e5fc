/*
 * Checks how composer::SplitMessage cuts a text into numbered parts. The room is the limit less
 * the sender's length: a text within it makes one part with an empty subject, a longer one makes
 * parts with the subject j/n, whose bodies give up the subject's length and 3 more. The bodies
 * joined again must give the text back, and for long texts each body size is worked out anew from
 * the number of parts sent.
 */
#include "rules/composer.h"

#include <gtest/gtest.h>

namespace {

// The running alphabet makes characters lost, doubled or swapped at a cut show up when the parts
// are joined; a text of one repeated letter would hide a swap.
std::string sample(int length) {
    std::string text;
    for (int i = 0; i < length; ++i)
        text += static_cast<char>('a' + i % 26);
    return text;
}

std::string joined(const composer::SplitResult& result) {
    std::string text;
    for (const auto& part : result.parts)
        text += part.body;
    return text;
}

struct SplitCase {
    int length;
    int maxSymbols;
    std::vector<std::pair<std::string, int>> parts; // subject and body length
};

TEST(SplitMessage, CutsIntoNumberedPartsOfTheRoomLessTheNumbering) {
    // With 159 - 20 = 139 of room, a subject like 1/2 costs 3 + 3 = 6 and leaves 133. So 266 fills
    // two parts exactly and 267 needs a third for one character.
    const SplitCase cases[] = {
        {139, 159, {{"", 139}}},
        {140, 159, {{"1/2", 133}, {"2/2", 7}}},
        {266, 159, {{"1/2", 133}, {"2/2", 133}}},
        {267, 159, {{"1/3", 133}, {"2/3", 133}, {"3/3", 1}}},
        {49, 69, {{"", 49}}},
        {50, 69, {{"1/2", 43}, {"2/2", 7}}},
        {100, 69, {{"1/3", 43}, {"2/3", 43}, {"3/3", 14}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length) + ", max " + std::to_string(c.maxSymbols));
        const std::string text = sample(c.length);
        const composer::SplitResult result = composer::SplitMessage(text, 20, c.maxSymbols);
        EXPECT_FALSE(result.noRoom);
        EXPECT_EQ(result.partCount, static_cast<int>(c.parts.size()));
        ASSERT_EQ(result.parts.size(), c.parts.size());
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            EXPECT_EQ(result.parts[i].subject, c.parts[i].first);
            EXPECT_EQ(static_cast<int>(result.parts[i].body.size()), c.parts[i].second);
        }
        EXPECT_EQ(joined(result), text);
    }
}

TEST(SplitMessage, EmptyTextGivesNoParts) {
    const composer::SplitResult result = composer::SplitMessage("", 20, 159);
    EXPECT_TRUE(result.parts.empty());
    EXPECT_EQ(result.partCount, 0);
    EXPECT_FALSE(result.noRoom);
}

TEST(SplitMessage, ReportsNoRoomWhenANumberedPartCannotCarryText) {
    // In the last case two-digit totals carry at most 9 * 2 + 90 * 1 = 108 characters, so 1000
    // need a three-digit total, and then 10/100 costs 6 + 3 = 9, the whole room.
    const struct {
        int length;
        int senderLength;
        int maxSymbols;
    } cases[] = {
        {7, 20, 26},  // room 6
        {1, 30, 20},  // sender longer than the limit
        {1, 20, 20},  // no room at all
        {1000, 0, 9}, // room 9 but part 10/.. has none
    };
    for (const auto& c : cases) {
        const composer::SplitResult result = composer::SplitMessage(sample(c.length), c.senderLength, c.maxSymbols);
        EXPECT_TRUE(result.noRoom) << c.length << " " << c.senderLength << " " << c.maxSymbols;
        EXPECT_TRUE(result.parts.empty());
    }
    const composer::SplitResult tight = composer::SplitMessage(sample(8), 20, 27); // room 7: parts of one character
    EXPECT_FALSE(tight.noRoom);
    EXPECT_EQ(tight.parts.size(), 8u);
}

// With ten parts or more the subjects grow; the total in them still names the parts actually sent.
void expectConsistentNumbering(int length, int room) {
    SCOPED_TRACE("length " + std::to_string(length) + ", room " + std::to_string(room));
    const std::string text = sample(length);
    const composer::SplitResult result = composer::SplitMessage(text, 0, room);
    ASSERT_FALSE(result.noRoom);
    const int n = static_cast<int>(result.parts.size());
    ASSERT_EQ(result.partCount, n);
    for (int j = 1; j <= n; ++j) {
        const auto& part = result.parts[j - 1];
        const std::string subject = std::to_string(j) + "/" + std::to_string(n);
        ASSERT_EQ(part.subject, subject);
        // The size depends on the digits of both numbers: with a room of 139, part 1/11 carries
        // 132 and part 10/11 carries 131.
        const int size = room - static_cast<int>(subject.size()) - 3;
        if (j < n)
            ASSERT_EQ(static_cast<int>(part.body.size()), size);
        else
            ASSERT_TRUE(!part.body.empty() && static_cast<int>(part.body.size()) <= size);
    }
    EXPECT_EQ(joined(result), text);
}

TEST(SplitMessage, TenPartsOrMoreAreNumberedOutOfThePartsSent) {
    // 1330 is ten times 133, but with a two-digit total ten parts carry only 9 * 132 + 131 = 1319,
    // so an eleventh takes the last 11.
    expectConsistentNumbering(1330, 139);
    EXPECT_EQ(composer::SplitMessage(sample(1330), 0, 139).partCount, 11);
    expectConsistentNumbering(1596, 139);
    EXPECT_EQ(composer::SplitMessage(sample(1596), 0, 139).partCount, 13);
    // Lengths start one above the room because an unsplit text has an empty subject, not 1/1.
    // Those above 12978 need three-digit totals.
    for (int length = 140; length < 15000; length += 97)
        expectConsistentNumbering(length, 139);
    for (int length = 50; length < 3000; length += 13)
        expectConsistentNumbering(length, 49);
}

} // namespace
