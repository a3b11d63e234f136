#include "cli/runner/ProgressLine.hpp"

#include "cli/contract/CLIJSON.hpp"

#include <unistd.h>

#include <cstdlib>

namespace tolvane {

ProgressLine::Options ProgressLine::standardError() {
    Options options;
    options.terminal = ::isatty(STDERR_FILENO) == 1;
    options.showStatus = [](std::string_view text) { showStatusLine(text); };
    options.endStatus = [] { endStatusLine(); };
    options.printLine = [](std::string_view text) { printErr(text); };
    return options;
}

ProgressLine::ProgressLine(Options options) : options_(std::move(options)) {}

void ProgressLine::report(std::string_view step, std::string_view text, std::optional<std::int64_t> percent) {
    // Written under the lock so that two reports cannot swap places between
    // the decision and the write.
    const std::lock_guard lock(mutex_);
    if (text == lastText_) return;
    if (options_.terminal) {
        options_.showStatus(text);
    } else {
        const auto now = options_.now();
        const bool sameStep = step == lastStep_ && percent && lastPercent_;
        if (sameStep && *percent < 100 && std::abs(*percent - *lastPercent_) < options_.logStep &&
            now - lastPrinted_ < options_.logInterval) {
            return;
        }
        options_.printLine(text);
        lastPrinted_ = now;
    }
    lastText_ = text;
    lastStep_ = step;
    lastPercent_ = percent;
}

void ProgressLine::finish() {
    const std::lock_guard lock(mutex_);
    if (options_.terminal) options_.endStatus();
    lastText_.clear();
    lastStep_.clear();
    lastPercent_.reset();
}

}  // namespace tolvane
