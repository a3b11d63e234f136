#include "base/JSONEncoder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

using nlohmann::json;
using tolvane::Date;
using tolvane::JSONDateForm;
using tolvane::JSONEncoder;
using tolvane::JSONEncodingError;

namespace {

JSONEncoder prettySorted(JSONDateForm dateForm = JSONDateForm::iso8601) {
    return JSONEncoder({.pretty = true, .sortedKeys = true, .escapeSlashes = true, .dateForm = dateForm});
}

JSONEncoder compact(bool sortedKeys = true, bool escapeSlashes = true) {
    return JSONEncoder({.pretty = false, .sortedKeys = sortedKeys, .escapeSlashes = escapeSlashes});
}

}  // namespace

TEST(JSONEncoder, PrettySortedLayoutIsGolden) {
    const json value = {
        {"zeta", 1},
        {"alpha", {{"endMs", 5}, {"endedAt", "x"}, {"a10", true}, {"a2", nullptr}, {"B", 0.25}, {"b", 1}}},
        {"list", json::array({1, json::array(), json::object(), json::array({"a"})})},
        {"empty", json::object()},
    };
    const std::string expected = R"({
  "alpha" : {
    "a2" : null,
    "a10" : true,
    "B" : 0.25,
    "b" : 1,
    "endedAt" : "x",
    "endMs" : 5
  },
  "empty" : {},
  "list" : [
    1,
    [],
    {},
    [
      "a"
    ]
  ],
  "zeta" : 1
})";
    EXPECT_EQ(prettySorted().encode(value), expected);
}

TEST(JSONEncoder, CompactOutputAndUnsortedStorageOrder) {
    const json value = {{"endedAt", 1}, {"endMs", json::array({1, 2})}, {"a10", json::object()}, {"a2", "s"}};
    EXPECT_EQ(compact().encode(value), R"({"a2":"s","a10":{},"endedAt":1,"endMs":[1,2]})");
    // Without sorting, members keep the value's own order (byte order here).
    EXPECT_EQ(compact(false).encode(value), R"({"a10":{},"a2":"s","endMs":[1,2],"endedAt":1})");
    EXPECT_EQ(compact().encode(json::array()), "[]");
    EXPECT_EQ(prettySorted().encode(json::object()), "{}");
    EXPECT_EQ(prettySorted().encode("top"), "\"top\"");
}

TEST(JSONEncoder, KeyOrderIsCaseInsensitiveAndNumeric) {
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"alpha", "zeta"},
        {"endedAt", "endMs"},  // 'e' before 'M' once case is ignored
        {"a2", "a10"},
        {"a02", "a10"},
        {"file9b", "file10a"},
        {"A", "a"},            // equal ignoring case: code point decides
        {"a01", "a1"},         // equal numerically: code point decides
        {"a_b", "ab"},         // compared in lower case: '_' sorts before letters
        {"ab", "abc"},
        {"zeta", "\xc3\xa9t\xc3\xa9"},  // non-ASCII after ASCII
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(tolvane::jsonKeyLess(c.before, c.after)) << c.before << " < " << c.after;
        EXPECT_FALSE(tolvane::jsonKeyLess(c.after, c.before)) << c.after << " < " << c.before;
    }
    EXPECT_FALSE(tolvane::jsonKeyLess("same", "same"));
}

TEST(JSONEncoder, NumbersUseShortestForms) {
    const json value = json::array({
        1.0,
        0.25,
        1e-5,
        -0.0,
        1e16,
        0.1 + 0.2,
        tolvane::jsonNumber(0.9f),
        tolvane::jsonNumber(3.0f),
        std::numeric_limits<std::uint64_t>::max(),
        std::numeric_limits<std::int64_t>::min(),
        -7,
    });
    EXPECT_EQ(compact().encode(value),
              "[1,0.25,1e-05,-0,1e+16,0.30000000000000004,0.9,3,18446744073709551615,-9223372036854775808,-7]");
    EXPECT_EQ(tolvane::jsonNumber(0.9f).get<double>(), 0.9);
}

TEST(JSONEncoder, NonFiniteNumbersFailAndWriteNothing) {
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
        const json value = {{"ok", 1}, {"nested", json::array({1, bad})}};
        std::string out = "kept";
        EXPECT_THROW(prettySorted().encode(value, out), JSONEncodingError);
        EXPECT_EQ(out, "kept");
    }
    try {
        (void)compact().encode(json::array({tolvane::jsonNumber(std::numeric_limits<float>::quiet_NaN())}));
        FAIL() << "NaN was encoded";
    } catch (const JSONEncodingError& error) {
        EXPECT_EQ(error.typeName(), "EncodingError");
        EXPECT_EQ(error.caseName(), "invalidValue");
        EXPECT_NE(std::string(error.what()).find("nan"), std::string::npos);
    }
    EXPECT_THROW((void)compact().encode(json::binary({1, 2})), JSONEncodingError);
}

TEST(JSONEncoder, OrderedValuesKeepInsertionOrderUnderTheSameRules) {
    using nlohmann::ordered_json;
    ordered_json value;
    value["zeta"] = tolvane::jsonNumber<ordered_json>(0.9f);
    value["alpha"] = ordered_json::object({{"b/c", "\n"}, {"a10", nullptr}, {"a2", ordered_json::array()}});
    value["mid"] = ordered_json::object();
    const std::string expected = R"({
  "zeta" : 0.9,
  "alpha" : {
    "b\/c" : "\n",
    "a10" : null,
    "a2" : []
  },
  "mid" : {}
})";
    const JSONEncoder unsorted({.pretty = true, .sortedKeys = false, .escapeSlashes = true});
    EXPECT_EQ(unsorted.encode(value), expected);
    // Sorting still applies when asked for, and the name-sorted form of the
    // same value gives the same text.
    EXPECT_EQ(prettySorted().encode(value), prettySorted().encode(json(value)));
    EXPECT_EQ(compact(false).encode(value), R"({"zeta":0.9,"alpha":{"b\/c":"\n","a10":null,"a2":[]},"mid":{}})");

    ordered_json bad;
    bad["ok"] = 1;
    bad["nan"] = tolvane::jsonNumber<ordered_json>(std::numeric_limits<float>::quiet_NaN());
    std::string out = "kept";
    EXPECT_THROW(unsorted.encode(bad, out), JSONEncodingError);
    EXPECT_EQ(out, "kept");
}

TEST(JSONEncoder, StringsEscapeQuotesControlsAndOptionallySlashes) {
    const json value = {{"path/key", "a/b \"q\" back\\slash\n\r\t\b\f\x01\x1f\x7f caf\xc3\xa9 \xf0\x9f\x8e\xa4"}};
    EXPECT_EQ(compact(true, true).encode(value),
              "{\"path\\/key\":\"a\\/b \\\"q\\\" back\\\\slash\\n\\r\\t\\b\\f\\u0001\\u001f\x7f caf\xc3\xa9 "
              "\xf0\x9f\x8e\xa4\"}");
    EXPECT_EQ(compact(true, false).encode(value),
              "{\"path/key\":\"a/b \\\"q\\\" back\\\\slash\\n\\r\\t\\b\\f\\u0001\\u001f\x7f caf\xc3\xa9 "
              "\xf0\x9f\x8e\xa4\"}");
    EXPECT_EQ(compact().encode(std::string("nul\0end", 7)), "\"nul\\u0000end\"");
    // Malformed UTF-8 (a lone continuation byte, a truncated sequence, an
    // encoded surrogate) still yields valid JSON.
    EXPECT_EQ(compact().encode("a\x80z\xc3"), "\"a\xEF\xBF\xBDz\xEF\xBF\xBD\"");
    EXPECT_EQ(compact().encode("\xed\xa0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

TEST(JSONEncoder, DatesFollowTheEncoderDateForm) {
    const Date date = Date::fromMillisecondsSince1970(1740821400250);
    const auto document = [&](const JSONEncoder& encoder) {
        return encoder.encode(json{{"createdAt", encoder.dateValue(date)}});
    };
    EXPECT_EQ(document(compact()), R"({"createdAt":762514200.25})");
    EXPECT_EQ(document(prettySorted(JSONDateForm::iso8601)), "{\n  \"createdAt\" : \"2025-03-01T09:30:00Z\"\n}");
    EXPECT_EQ(document(prettySorted(JSONDateForm::millisecondsSince1970)), "{\n  \"createdAt\" : 1740821400250\n}");
    EXPECT_EQ(document(prettySorted(JSONDateForm::secondsSinceReferenceDate)),
              "{\n  \"createdAt\" : 762514200.25\n}");
}
