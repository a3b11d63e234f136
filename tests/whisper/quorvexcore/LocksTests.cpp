#include "whisper/quorvexcore/EarlyStopActor.hpp"
#include "whisper/quorvexcore/PropertyLock.hpp"
#include "whisper/quorvexcore/QuorvexCoreError.hpp"
#include "whisper/quorvexcore/UnfairLock.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/JSONEncoder.hpp"

namespace quorvexcore {
namespace {

// A record with plain fields and the same record with guarded fields.
struct PlainLockTestRecord {
    std::string text;
    std::vector<int> values;
};

struct GuardedLockTestRecord {
    PropertyLock<std::string> text;
    PropertyLock<std::vector<int>> values;
};

// A value with its own JSON functions, as the project's records have.
struct LockTestWindow {
    int seek = 0;
    [[nodiscard]] nlohmann::json toJSON() const { return {{"seek", seek}}; }
    [[nodiscard]] static LockTestWindow fromJSON(const nlohmann::json& json) {
        return LockTestWindow{json.at("seek").get<int>()};
    }
};

template <class Record>
nlohmann::json lockTestRecordJSON(const Record& record) {
    return {{"text", record.text}, {"values", record.values}};
}

std::string compactJSON(const nlohmann::json& value) {
    return tolvane::JSONEncoder({.pretty = false, .sortedKeys = true}).encode(value);
}

TEST(PropertyLock, AGuardedRecordHasThePlainRecordsJSON) {
    const PlainLockTestRecord plain{"hello", {1, 2, 3}};
    const GuardedLockTestRecord guarded{PropertyLock<std::string>("hello"), PropertyLock<std::vector<int>>({1, 2, 3})};
    const std::string encoded = compactJSON(lockTestRecordJSON(plain));
    EXPECT_EQ(compactJSON(lockTestRecordJSON(guarded)), encoded);
    EXPECT_EQ(encoded, R"({"text":"hello","values":[1,2,3]})");

    const auto json = nlohmann::json::parse(encoded);
    const auto values = json.at("values").get<PropertyLock<std::vector<int>>>();
    EXPECT_EQ(values.wrappedValue(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(json.at("text").get<PropertyLock<std::string>>().wrappedValue(), "hello");

    // A value with toJSON/fromJSON of its own is written and read through them.
    const PropertyLock<LockTestWindow> window(LockTestWindow{480000});
    const nlohmann::json windowJSON = window;
    EXPECT_EQ(compactJSON(windowJSON), R"({"seek":480000})");
    EXPECT_EQ(windowJSON.get<PropertyLock<LockTestWindow>>().wrappedValue().seek, 480000);

    // A value that does not decode makes no holder.
    EXPECT_THROW((void)nlohmann::json::parse(R"({"values":"x"})").at("values").get<PropertyLock<std::vector<int>>>(),
                 nlohmann::json::exception);
}

TEST(PropertyLock, InPlaceChangesFromManyThreadsAreNeverLost) {
    PropertyLock<int> counter(0);
    PropertyLock<std::vector<int>> appended;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10'000; ++i) {
                counter.modify([](int& value) { ++value; });
                if (i % 1000 == 0) appended.modify([&](std::vector<int>& list) { list.push_back(t); });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter.wrappedValue(), 80'000);
    EXPECT_EQ(appended.wrappedValue().size(), 80u);
}

TEST(PropertyLock, ACopyHoldsItsOwnValue) {
    PropertyLock<std::string> original("a");
    PropertyLock<std::string> copy = original;
    copy.setWrappedValue("b");
    EXPECT_EQ(original.wrappedValue(), "a");
    EXPECT_EQ(copy.wrappedValue(), "b");
    // modify returns what the change returns.
    EXPECT_EQ(copy.modify([](std::string& text) {
        text += "c";
        return text.size();
    }),
              2u);
    EXPECT_EQ(copy.wrappedValue(), "bc");
}

TEST(UnfairLock, ReleasesTheLockWhenTheBodyThrows) {
    UnfairLock lock;
    EXPECT_EQ(lock.withLock([] { return 42; }), 42);
    EXPECT_THROW(lock.withLock([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_EQ(lock.withLock([] { return 7; }), 7);  // would deadlock had the lock stayed held
}

TEST(EarlyStopActor, FlagsPerWindow) {
    EarlyStopActor actor;
    const tolvane::UUID window;
    const tolvane::UUID other;
    EXPECT_FALSE(actor.get(window));
    EXPECT_EQ(actor.remove(window), std::nullopt);

    actor.set(false, window);
    EXPECT_FALSE(actor.get(window));
    actor.set(true, window);
    actor.set(false, other);
    EXPECT_TRUE(actor.get(window));
    EXPECT_FALSE(actor.get(other));
    EXPECT_EQ(actor.remove(window), std::optional<bool>(true));
    EXPECT_FALSE(actor.get(window));
    EXPECT_EQ(actor.remove(window), std::nullopt);
    EXPECT_EQ(actor.remove(other), std::optional<bool>(false));
}

TEST(QuorvexCoreError, DescribesItselfAsItsMessage) {
    const auto error = QuorvexCoreError::invalidConfiguration("Cannot load in state: Loading");
    EXPECT_EQ(error.description(), "Cannot load in state: Loading");
    EXPECT_STREQ(error.what(), "Cannot load in state: Loading");
    EXPECT_EQ(error.typeName(), "QuorvexCoreError");
    EXPECT_EQ(error.caseName(), "invalidConfiguration");
    EXPECT_EQ(error, QuorvexCoreError::invalidConfiguration("Cannot load in state: Loading"));
    EXPECT_NE(error, QuorvexCoreError::invalidConfiguration("other"));
}

}  // namespace
}  // namespace quorvexcore
