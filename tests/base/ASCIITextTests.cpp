#include "base/ASCIIText.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(ASCIIText, TrimsOnlyTheGivenBytesAtBothEnds) {
    struct Row {
        std::string_view text;
        std::string_view characters;
        std::string_view expected;
    };
    for (const Row& row : {
             Row{" \t\r\n\v\fvalue \f\v\n\r\t ", asciiWhitespace, "value"},
             Row{"  inner  space  ", asciiWhitespace, "inner  space"},
             Row{" \t\n ", asciiWhitespace, ""},
             Row{"", asciiWhitespace, ""},
             // A no-break space (U+00A0) is not ASCII white space.
             Row{"\xC2\xA0x\xC2\xA0", asciiWhitespace, "\xC2\xA0x\xC2\xA0"},
             Row{"\"quoted\"", "\"", "quoted"},
             Row{"\v x \v", " ", "\v x \v"},
         }) {
        EXPECT_EQ(trimmedASCII(row.text, row.characters), row.expected) << row.text;
    }
}

TEST(ASCIITextTests, ReplaceAllNeverRescansReplacedText) {
    struct Row {
        std::string text;
        std::string_view from;
        std::string_view to;
        std::string_view expected;
    };
    for (Row row : {
             Row{"a_b_c", "_", "-", "a-b-c"},
             Row{"aaa", "a", "aa", "aaaaaa"},
             Row{"x_turbo_y", "_turbo_", "-turbo-", "x-turbo-y"},
             Row{"abc", "", "z", "abc"},
             Row{"", "a", "b", ""},
         }) {
        replaceAll(row.text, row.from, row.to);
        EXPECT_EQ(row.text, row.expected);
    }
}

}  // namespace
}  // namespace tolvane
