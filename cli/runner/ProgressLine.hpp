#pragma once
// Progress of a long command on standard error, for a person at a terminal
// and for a log alike.
//
// On a terminal every report rewrites one status line in place (see
// `showStatusLine`); `finish` leaves it standing and ends it. Elsewhere a
// report is a line of its own, but a report that only moves the percentage
// of the step already shown is printed when that percentage has moved by at
// least `logStep` since the last printed one, reached 100, or `logInterval`
// has passed; a report of another step is always printed. Either way a
// report identical to the last one shown is dropped.
//
//     ProgressLine progress(ProgressLine::standardError());
//     progress.report("transcribing", "Transcribing... 40%", 40);
//     ...
//     progress.finish();
//
// Reports may come from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        // Rewrite one line in place instead of printing lines.
        bool terminal = false;
        int logStep = 5;
        std::chrono::milliseconds logInterval = std::chrono::seconds(10);
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
        // Where the text goes: a status line and its end on a terminal,
        // whole lines elsewhere.
        std::function<void(std::string_view)> showStatus;
        std::function<void()> endStatus;
        std::function<void(std::string_view)> printLine;
    };

    // Standard error: a terminal when descriptor 2 is one; `showStatusLine`,
    // `endStatusLine` and `printErr`.
    [[nodiscard]] static Options standardError();

    explicit ProgressLine(Options options);
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // `step` names the step the report belongs to, `text` is the whole line,
    // `percent` how far the step is, when it counts.
    void report(std::string_view step, std::string_view text, std::optional<std::int64_t> percent = std::nullopt);
    // Ends the line on a terminal (the last report stays visible); nothing
    // elsewhere. Later reports start a new line.
    void finish();

private:
    Options options_;
    std::mutex mutex_;
    std::string lastText_;
    std::string lastStep_;
    std::optional<std::int64_t> lastPercent_;
    Clock::time_point lastPrinted_{};
};

}  // namespace tolvane
