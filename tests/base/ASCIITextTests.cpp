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

}  // namespace
}  // namespace tolvane
