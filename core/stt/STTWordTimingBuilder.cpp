#include "core/stt/STTWordTimingBuilder.hpp"

#include "platform/text/Text.hpp"

#include <cmath>
#include <limits>
#include <string_view>

namespace tolvane::STTWordTimingBuilder {

namespace {

constexpr std::string_view wordMarker = "\u2581";

std::string markersAsSpaces(std::string_view token) {
    std::string text;
    text.reserve(token.size());
    std::size_t at = 0;
    while (at < token.size()) {
        const auto marker = token.find(wordMarker, at);
        if (marker == std::string_view::npos) {
            text.append(token.substr(at));
            break;
        }
        text.append(token.substr(at, marker - at));
        text.push_back(' ');
        at = marker + wordMarker.size();
    }
    return text;
}

bool startsWithWhiteSpace(std::string_view text) {
    const auto scalars = platform::toUTF32(text);
    return !scalars.empty() && platform::isWhiteSpace(scalars.front());
}

// Rounded half away from zero; finite seconds beyond the 64-bit range saturate.
std::int64_t milliseconds(double seconds) {
    const double value = std::round(seconds * 1000);
    constexpr double limit = 9.2e18;
    if (value >= limit) return std::numeric_limits<std::int64_t>::max();
    if (value <= -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

class Builder {
public:
    void add(const sonarith::TokenTiming& token) {
        if (!std::isfinite(token.startTime) || !std::isfinite(token.endTime)) return;
        const std::string replaced = markersAsSpaces(token.token);
        const bool startsWord = startsWithWhiteSpace(replaced);
        const std::string text = platform::trimmed(replaced);
        if (text.empty()) {
            if (startsWord) flush();
            return;
        }
        if (startsWord) {
            flush();
            word_ = text;
            start_ = token.startTime;
            end_ = token.endTime;
            confidences_ = {token.confidence};
            return;
        }
        if (!start_) start_ = token.startTime;
        word_ += text;
        end_ = token.endTime;
        confidences_.push_back(token.confidence);
    }

    std::vector<TimestampedWord> finish() {
        flush();
        return std::move(words_);
    }

private:
    void flush() {
        if (word_.empty() || !start_) return;
        float sum = 0;
        for (const float confidence : confidences_) sum += confidence;
        const float mean = confidences_.empty() ? 0.0f : sum / static_cast<float>(confidences_.size());
        words_.push_back({word_, milliseconds(*start_), milliseconds(end_), static_cast<double>(mean)});
        word_.clear();
        start_.reset();
        end_ = 0;
        confidences_.clear();
    }

    std::string word_;
    std::optional<double> start_;
    double end_ = 0;
    std::vector<float> confidences_;
    std::vector<TimestampedWord> words_;
};

}  // namespace

std::vector<TimestampedWord> words(const std::optional<std::vector<sonarith::TokenTiming>>& tokens) {
    if (!tokens || tokens->empty()) return {};
    Builder builder;
    for (const auto& token : *tokens) builder.add(token);
    return builder.finish();
}

}  // namespace tolvane::STTWordTimingBuilder
