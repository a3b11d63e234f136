#include "base/UTF8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvane {
namespace {

// The one length rule that the JSON writer, the hub client and the crash
// reporter repair and check text with.
TEST(UTF8Tests, SequenceLengthsFollowTheWellFormedTable) {
    struct Case {
        std::string bytes;
        std::size_t length;
    };
    const Case cases[] = {
        {"a", 1},
        {std::string(1, '\0'), 1},
        {"\xC2\x80", 2},
        {"\xDF\xBF", 2},
        {"\xE0\xA0\x80", 3},
        {"\xED\x9F\xBF", 3},              // just below the surrogates
        {"\xEE\x80\x80", 3},              // just above them
        {"\xF0\x90\x80\x80", 4},
        {"\xF4\x8F\xBF\xBF", 4},          // U+10FFFF
        {"\xC0\xAF", 0},                  // overlong
        {"\xC1\xBF", 0},                  // overlong
        {"\xE0\x9F\xBF", 0},              // overlong
        {"\xF0\x8F\xBF\xBF", 0},          // overlong
        {"\xED\xA0\x80", 0},              // surrogate
        {"\xF4\x90\x80\x80", 0},          // past U+10FFFF
        {"\xF5\x80\x80\x80", 0},
        {"\xF8\x88\x80\x80\x80", 0},
        {"\x80", 0},                      // stray continuation byte
        {"\xBF", 0},
        {"\xFF", 0},
        {"\xC3", 0},                      // truncated
        {"\xE2\x82", 0},
        {"\xF0\x9F\x98", 0},
        {"\xC3\x41", 0},                  // continuation missing
        {"\xE2\x28\xA1", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8SequenceLength(c.bytes, 0), c.length) << testing::PrintToString(c.bytes);
        EXPECT_EQ(isValidUTF8(c.bytes), c.length == c.bytes.size()) << testing::PrintToString(c.bytes);
    }
    // The index is a byte offset; the text's end bounds the sequence.
    const std::string text = "a\xC3\xA9\xE2\x82";
    EXPECT_EQ(utf8SequenceLength(text, 1), 2u);
    EXPECT_EQ(utf8SequenceLength(text, 2), 0u);
    EXPECT_EQ(utf8SequenceLength(text, 3), 0u);
    EXPECT_EQ(utf8SequenceLength(std::string_view(text).substr(0, 2), 1), 0u);
}

}  // namespace
}  // namespace tolvane
