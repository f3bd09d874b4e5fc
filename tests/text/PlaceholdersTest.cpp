/*
 * Runs placeholders::fillIn over a table of texts and value lists and compares each result
 * exactly, then once more with a list written in the call.
 */
#include "text/Placeholders.h"

#include <gtest/gtest.h>

namespace {

// Marks count from 1, so %1 takes the first value. A mark numbered past the list, like %3 with two
// values, stays as written.
TEST(PlaceholdersTest, MarksAreFilledInOrderAndMarksWithoutAValueStay) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> values;
        const char* expected;
    } const cases[] = {
        {"in order", "%1 of %2", {"3", "5"}, "3 of 5"},
        {"out of order, twice", "%2/%1/%2", {"a", "b"}, "b/a/b"},
        {"a value holding a mark is not filled again", "%1%2", {"%2", "x"}, "%2x"},
        {"more marks than values", "%1 and %3", {"one", "two"}, "one and %3"},
        {"a lone mark at the end", "100%", {"x"}, "100%"},
        {"a mark that is not a digit", "%% %a", {"x"}, "%% %a"},
        {"no values", "%1", {}, "%1"},
        {"windows-1251 letters pass as bytes",
         "\xCE\xF2\xEF\xF0\xE0\xE2\xEB\xE5\xED\xEE: %1",
         {"7"},
         "\xCE\xF2\xEF\xF0\xE0\xE2\xEB\xE5\xED\xEE: 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(placeholders::fillIn(c.text, c.values), c.expected);
    }
    // The > straight after %2 shows that a mark ends at its digit.
    EXPECT_EQ(placeholders::fillIn("%1 <%2>", {"x", "y"}), "x <y>");
}

} // namespace
