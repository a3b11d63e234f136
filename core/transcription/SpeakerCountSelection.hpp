#pragma once
// The speaker count a user chooses for one transcription (`exact(n)` with n
// in 1...100, or `automatic`) and the constraint a diarization service is
// made for (`exact(n)`, or a range whose bounds may be absent; an absent
// bound differs from every number, and `exact(2)` differs from
// `range(2, 2)`). Constraints are passed on unchecked.

#include "base/Error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tolvane {

// `exact(n)`, or a range with optional bounds.
struct SpeakerDiarizationConstraint {
    struct Exact {
        std::int64_t count = 0;
        bool operator==(const Exact&) const = default;
    };
    struct Range {
        std::optional<std::int64_t> min;
        std::optional<std::int64_t> max;
        bool operator==(const Range&) const = default;
    };
    std::variant<Exact, Range> value;

    [[nodiscard]] static SpeakerDiarizationConstraint exact(std::int64_t count) { return {Exact{count}}; }
    [[nodiscard]] static SpeakerDiarizationConstraint range(std::optional<std::int64_t> min,
                                                            std::optional<std::int64_t> max) {
        return {Range{min, max}};
    }
    bool operator==(const SpeakerDiarizationConstraint&) const = default;
};

class SpeakerCountSelectionError final : public Error {
public:
    enum class Kind { unsupportedExactCount };

    static SpeakerCountSelectionError unsupportedExactCount(std::int64_t count) {
        return SpeakerCountSelectionError(count);
    }

    [[nodiscard]] Kind kind() const { return Kind::unsupportedExactCount; }
    [[nodiscard]] std::int64_t count() const { return count_; }
    // "Exact speaker count 0 is outside the supported range 1...100."
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "SpeakerCountSelectionError"; }
    [[nodiscard]] std::string caseName() const override { return "unsupportedExactCount"; }
    bool operator==(const SpeakerCountSelectionError& other) const { return count_ == other.count_; }

private:
    explicit SpeakerCountSelectionError(std::int64_t count) : count_(count) {}
    std::int64_t count_;
};

// `exact(n)` with n from 1 to 100, or `automatic`.
struct SpeakerCountSelection {
    static constexpr std::int64_t minimumExactCount = 1;
    static constexpr std::int64_t maximumExactCount = 100;

    // The exact count; none for `automatic`.
    std::optional<std::int64_t> exactCount;

    [[nodiscard]] static SpeakerCountSelection exact(std::int64_t count) { return {count}; }
    [[nodiscard]] static SpeakerCountSelection automatic() { return {}; }

    // The selection unchanged; throws SpeakerCountSelectionError for an
    // exact count outside 1...100.
    [[nodiscard]] SpeakerCountSelection validated() const;
    // `exact(n)` for an exact count, none for `automatic`. Throws as `validated`.
    [[nodiscard]] std::optional<SpeakerDiarizationConstraint> constraint() const;

    bool operator==(const SpeakerCountSelection&) const = default;
};

}  // namespace tolvane
