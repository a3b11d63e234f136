#include "base/UUID.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

using tolvane::UUID;

TEST(UUID, RandomIdentifiersAreVersion4AndDistinct) {
    const UUID a;
    const UUID b;
    EXPECT_NE(a, b);
    EXPECT_EQ(a.bytes()[6] >> 4, 4);
    EXPECT_EQ(a.bytes()[8] & 0xC0, 0x80);
    const std::string text = a.uuidString();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
}

TEST(UUID, TextAndByteFormsRoundTrip) {
    const auto id = UUID::fromString("0f1e2d3c-4b5a-4978-8a9b-ACBDCEDFE0F1");
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->uuidString(), "0F1E2D3C-4B5A-4978-8A9B-ACBDCEDFE0F1");
    EXPECT_EQ(id->lowercasedString(), "0f1e2d3c-4b5a-4978-8a9b-acbdcedfe0f1");
    EXPECT_EQ(id->bytes()[0], 0x0F);
    EXPECT_EQ(id->bytes()[15], 0xF1);
    EXPECT_EQ(UUID::fromString(id->lowercasedString()), id);

    for (int i = 0; i < 50; ++i) {
        const UUID random;
        EXPECT_EQ(UUID::fromString(random.uuidString()), random);
        EXPECT_EQ(UUID::fromString(random.lowercasedString()), random);
        EXPECT_EQ(UUID::fromBytes(random.bytes()), random);
    }
    const std::vector<std::uint8_t> shortBlob(15, 0);
    EXPECT_FALSE(UUID::fromBytes(shortBlob).has_value());
}

TEST(UUID, MalformedTextIsRejected) {
    for (const char* text : {
             "",
             "0F1E2D3C4B5A49788A9BACBDCEDFE0F1",        // no hyphens
             "0F1E2D3C-4B5A-4978-8A9B-ACBDCEDFE0F",     // too short
             "0F1E2D3C-4B5A-4978-8A9B-ACBDCEDFE0F12",   // too long
             "0F1E2D3C-4B5A-4978-8A9BA-CBDCEDFE0F1",    // hyphen misplaced
             "0F1E2D3G-4B5A-4978-8A9B-ACBDCEDFE0F1",    // not hexadecimal
             "{F1E2D3C-4B5A-4978-8A9B-ACBDCEDFE0F1}",
             " 0F1E2D3C-4B5A-4978-8A9B-ACBDCEDFE0F1",
         }) {
        EXPECT_FALSE(UUID::fromString(text).has_value()) << text;
    }
}

TEST(UUID, OrderMatchesTextOrderAndHashesInSets) {
    std::vector<UUID> ids(40);
    std::sort(ids.begin(), ids.end());
    for (std::size_t i = 1; i < ids.size(); ++i) {
        EXPECT_LT(ids[i - 1].uuidString(), ids[i].uuidString());
    }
    std::unordered_set<UUID> set(ids.begin(), ids.end());
    set.insert(*UUID::fromString(ids.front().lowercasedString()));
    EXPECT_EQ(set.size(), ids.size());
    EXPECT_TRUE(set.contains(ids.back()));
}
