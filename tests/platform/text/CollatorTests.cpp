#include "platform/text/Collator.hpp"

#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace platform {
namespace {

std::vector<std::string> sortedWith(const Collator& collator, std::vector<std::string> items) {
    std::stable_sort(items.begin(), items.end(),
                     [&](const std::string& a, const std::string& b) { return collator.less(a, b); });
    return items;
}

TEST(CollatorOrder, CaseInsensitiveIgnoresCaseNotAccents) {
    const auto c = Collator::localizedCaseInsensitive("en_US");
    EXPECT_EQ(sortedWith(c, {"cherry", "Banana", "apple"}), (std::vector<std::string>{"apple", "Banana", "cherry"}));
    EXPECT_EQ(c.compare("Apple", "apple"), 0);
    EXPECT_EQ(c.compare("ＡＰＰＬＥ", "apple"), 0);
    EXPECT_NE(c.compare("resume", "résumé"), 0);
    EXPECT_LT(c.compare("resume", "résumé"), 0);
    EXPECT_LT(c.compare("track10", "track9"), 0);  // no numeric ordering here
}

TEST(CollatorOrder, PosixAndUnsetLocaleStillIgnoreCase) {
    tolvane::testing::TempState state;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) state.setEnv(name, std::nullopt);
    const std::vector<std::string> expected{"apple", "Banana", "cherry"};
    for (const auto& c : {Collator::localizedCaseInsensitive(), Collator::localizedCaseInsensitive("en_US_POSIX"),
                          Collator::localizedStandard()}) {
        EXPECT_EQ(sortedWith(c, {"cherry", "Banana", "apple"}), expected) << c.localeIdentifier();
    }
}

TEST(CollatorOrder, StandardIsNumericAndOnlyEquivalentTextsAreSame) {
    const auto c = Collator::localizedStandard("en_US");
    EXPECT_EQ(sortedWith(c, {"track10", "Track2", "track9", "track1"}),
              (std::vector<std::string>{"track1", "Track2", "track9", "track10"}));
    EXPECT_EQ(sortedWith(c, {"cherry", "Banana", "apple"}), (std::vector<std::string>{"apple", "Banana", "cherry"}));
    // Case decides only between otherwise equal texts, and never makes them the same.
    EXPECT_FALSE(c.same("Save", "save"));
    EXPECT_LT(c.compare("save", "Savings"), 0);
    EXPECT_LT(c.compare("Save", "savings"), 0);
    EXPECT_FALSE(c.same("ＳＡＶＥ", "SAVE"));
    EXPECT_TRUE(c.same("caf\u00E9", "cafe\u0301"));
    EXPECT_TRUE(c.same("Save", "Save"));
}

TEST(CollatorOrder, SqliteCallbackReadsUnterminatedBuffers) {
    const auto c = Collator::localizedCaseInsensitive("en");
    const std::string buffer = "BananaAPPLEapple";
    void* context = const_cast<Collator*>(&c);
    EXPECT_GT(Collator::collationCallback(context, 6, buffer.data(), 5, buffer.data() + 6), 0);
    EXPECT_EQ(Collator::collationCallback(context, 5, buffer.data() + 6, 5, buffer.data() + 11), 0);
    EXPECT_LT(Collator::collationCallback(context, 0, nullptr, 1, buffer.data()), 0);
}

}  // namespace
}  // namespace platform
