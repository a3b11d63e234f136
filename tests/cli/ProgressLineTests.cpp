// The progress line: one line rewritten in place on a terminal, a line per
// step and per 5 % or 10 s elsewhere.

#include "cli/runner/ProgressLine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

using namespace std::chrono_literals;

struct RecordedProgress {
    std::vector<std::string> calls;
    ProgressLine::Clock::time_point now{};

    ProgressLine::Options options(bool terminal) {
        ProgressLine::Options options;
        options.terminal = terminal;
        options.now = [this] { return now; };
        options.showStatus = [this](std::string_view text) { calls.push_back("show " + std::string(text)); };
        options.endStatus = [this] { calls.emplace_back("end"); };
        options.printLine = [this](std::string_view text) { calls.push_back("line " + std::string(text)); };
        return options;
    }
};

std::string percentText(int percent) { return "Transcribing... " + std::to_string(percent) + "%"; }

TEST(ProgressLineTest, ATerminalRewritesOneLineAndEndsItOnce) {
    RecordedProgress recorded;
    ProgressLine progress(recorded.options(true));
    progress.report("converting", "Converting audio...");
    for (const int percent : {0, 1, 1, 2, 99}) progress.report("transcribing", percentText(percent), percent);
    progress.report("transcribing", percentText(100), 100);
    progress.finish();
    EXPECT_EQ(recorded.calls, (std::vector<std::string>{"show Converting audio...", "show " + percentText(0),
                                                        "show " + percentText(1), "show " + percentText(2),
                                                        "show " + percentText(99), "show " + percentText(100),
                                                        "end"}));
}

TEST(ProgressLineTest, ALogGetsALinePerStepAndPerFivePercentOrTenSeconds) {
    RecordedProgress recorded;
    ProgressLine progress(recorded.options(false));
    progress.report("converting", "Converting audio...");
    progress.report("converting", "Converting audio...");
    progress.report("preparing", "Preparing speech model...");
    for (int percent = 0; percent <= 12; ++percent) progress.report("transcribing", percentText(percent), percent);
    recorded.now += 9s;
    progress.report("transcribing", percentText(13), 13);  // 3 % and 9 s since 10 %: not yet
    recorded.now += 1s;
    progress.report("transcribing", percentText(14), 14);  // 10 s since the last printed line
    progress.report("transcribing", percentText(15), 15);
    progress.report("transcribing", percentText(99), 99);
    progress.report("speakers", "Identifying speakers...");
    progress.report("transcribing", percentText(100), 100);
    progress.finish();
    EXPECT_EQ(recorded.calls,
              (std::vector<std::string>{"line Converting audio...", "line Preparing speech model...",
                                        "line " + percentText(0), "line " + percentText(5), "line " + percentText(10),
                                        "line " + percentText(14), "line " + percentText(99),
                                        "line Identifying speakers...", "line " + percentText(100)}));
}

TEST(ProgressLineTest, AFinishedLineStartsAfreshAndTheLastStepAlwaysShows) {
    RecordedProgress recorded;
    ProgressLine progress(recorded.options(false));
    progress.report("transcribing", percentText(97), 97);
    progress.report("transcribing", percentText(100), 100);  // 100 % is printed whatever the step from 97
    progress.finish();
    progress.report("transcribing", percentText(100), 100);  // a new run after finish
    EXPECT_EQ(recorded.calls, (std::vector<std::string>{"line " + percentText(97), "line " + percentText(100),
                                                        "line " + percentText(100)}));
}

}  // namespace
}  // namespace tolvane
