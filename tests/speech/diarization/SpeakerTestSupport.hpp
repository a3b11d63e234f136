#pragma once
// Shared pieces of the speaker-database tests: embeddings pointing along
// chosen axes, and the captured messages of one logger category.

#include "platform/log/LogSinks.hpp"

#include "tests/support/TempState.hpp"

#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace sonarith::testing {

// A vector of `size` values with `value` at `axis` and zeros elsewhere.
inline std::vector<float> axis(std::size_t axis, std::size_t size = 256, float value = 1.0f) {
    std::vector<float> v(size, 0.0f);
    v[axis] = value;
    return v;
}

// Messages of one category, in the clear while the capture lives. Unless
// the test has its own, it lives in a temporary state folder.
class CategoryLog {
public:
    explicit CategoryLog(std::string category, bool ownState = true) : category_(std::move(category)) {
        if (ownState) state_.emplace();
        if (const char* value = std::getenv("TOLVANE_LOG_PRIVATE")) previous_ = value;
        ::setenv("TOLVANE_LOG_PRIVATE", "1", 1);
    }
    ~CategoryLog() {
        if (previous_) {
            ::setenv("TOLVANE_LOG_PRIVATE", previous_->c_str(), 1);
        } else {
            ::unsetenv("TOLVANE_LOG_PRIVATE");
        }
    }
    CategoryLog(const CategoryLog&) = delete;
    CategoryLog& operator=(const CategoryLog&) = delete;

    [[nodiscard]] std::vector<std::string> messages(platform::LogLevel level) const {
        std::vector<std::string> found;
        for (const auto& record : capture_.records()) {
            if (record.category == category_ && record.level == level) found.push_back(record.message);
        }
        return found;
    }
    [[nodiscard]] std::vector<std::string> all() const {
        std::vector<std::string> found;
        for (const auto& record : capture_.records()) {
            if (record.category == category_) found.push_back(record.message);
        }
        return found;
    }
    void clear() { capture_.clear(); }

private:
    std::optional<tolvane::testing::TempState> state_;
    std::optional<std::string> previous_;
    std::string category_;
    platform::ScopedLogCapture capture_;
};

}  // namespace sonarith::testing
