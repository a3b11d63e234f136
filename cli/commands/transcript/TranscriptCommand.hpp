#pragma once
// `tolvane-cli transcript`: a stretch of one saved transcript's searchable
// lines, around a moment (--around with --window on either side), around a
// line (--around-seq with --context lines on either side), or all of it, as
// text lines, a JSON record or that record in the success envelope.
//
// Positions and durations: "hh:mm:ss" (minutes and seconds below 60, seconds
// may have a fraction, hours unbounded), or for --around a non-negative
// integer of milliseconds, for --window a non-negative number with an
// optional unit "ms", "s", "m" or "h" in any case (milliseconds without one).
// Results are rounded to whole milliseconds, halves away from zero.

#include "cli/runner/ParsableCommand.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// Throw ValidationError with the texts of the command's checks.
[[nodiscard]] std::int64_t parseClockMilliseconds(std::string_view text);
[[nodiscard]] std::int64_t parseTranscriptPosition(std::string_view text);
[[nodiscard]] std::int64_t parseTranscriptDuration(std::string_view text);

class TranscriptCommand final : public ParsableCommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;
    void validate() override;
    void run() override;

private:
    std::string id_;
    std::optional<std::string> around_;
    std::string window_ = "30s";
    std::optional<long long> aroundSeq_;
    long long context_ = 2;
    bool json_ = false;
    bool envelope_ = false;
    std::optional<std::string> database_;
};

}  // namespace tolvane
