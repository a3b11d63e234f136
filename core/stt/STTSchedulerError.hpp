#pragma once
// The speech job scheduler's own failures.

#include "base/Error.hpp"
#include "core/stt/STTResult.hpp"

#include <string>

namespace tolvane {

class STTSchedulerError final : public Error {
public:
    enum class Kind {
        // A pending job was pushed out by newer ones (only live meeting chunks are).
        droppedDueToBackpressure,
        // Cache clearing, an engine switch or shutdown is under way, or shutdown happened.
        unavailable,
    };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({{droppedDueToBackpressure, "droppedDueToBackpressure"}, {unavailable, "unavailable"}});
    }

    static STTSchedulerError droppedDueToBackpressure(STTJobKind job) {
        return {Kind::droppedDueToBackpressure, job};
    }
    static STTSchedulerError unavailable() { return {Kind::unavailable, STTJobKind::dictation}; }

    [[nodiscard]] Kind kind() const { return kind_; }
    // The dropped job's kind (`droppedDueToBackpressure` only).
    [[nodiscard]] STTJobKind job() const { return job_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "STTSchedulerError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    STTSchedulerError(Kind kind, STTJobKind job) : kind_(kind), job_(job) {}

    Kind kind_;
    STTJobKind job_;
};

}  // namespace tolvane
