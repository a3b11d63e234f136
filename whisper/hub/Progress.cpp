#include "whisper/hub/Progress.hpp"

#include <cstdio>

namespace lyrebox {

std::shared_ptr<Progress> Progress::make(std::int64_t totalUnitCount) {
    return std::shared_ptr<Progress>(new Progress(totalUnitCount));
}

std::int64_t Progress::totalUnitCount() const {
    std::lock_guard guard(mutex_);
    return total_;
}

void Progress::setTotalUnitCount(std::int64_t count) {
    {
        std::lock_guard guard(mutex_);
        total_ = count;
    }
    reportIfFinished();
}

std::int64_t Progress::completedUnitCount() const {
    std::lock_guard guard(mutex_);
    return completed_;
}

void Progress::setCompletedUnitCount(std::int64_t count) {
    {
        std::lock_guard guard(mutex_);
        completed_ = count;
    }
    reportIfFinished();
}

void Progress::reportIfFinished() {
    std::shared_ptr<Progress> parent;
    {
        std::lock_guard guard(mutex_);
        if (reportedFinished_ || total_ < 1 || completed_ < total_) return;
        parent = parent_.lock();
        // Without a parent yet, adding it later reports.
        if (!parent) return;
        reportedFinished_ = true;
    }
    // The parent's lock is taken only after this one is released, so a chain
    // of progresses never holds two locks at once.
    if (parent) parent->childFinished(this);
}

void Progress::addChild(const std::shared_ptr<Progress>& child, std::int64_t pendingUnitCount) {
    if (!child || child.get() == this) return;
    {
        std::lock_guard guard(child->mutex_);
        if (child->hasParent_) return;
        child->hasParent_ = true;
        child->parent_ = weak_from_this();
    }
    {
        std::lock_guard guard(mutex_);
        children_.push_back({child, pendingUnitCount});
    }
    // A child that was already complete counts at once.
    child->reportIfFinished();
}

void Progress::childFinished(const Progress* child) {
    {
        std::lock_guard guard(mutex_);
        for (auto it = children_.begin(); it != children_.end(); ++it) {
            if (it->progress.get() != child) continue;
            completed_ += it->pendingUnitCount;
            children_.erase(it);
            break;
        }
    }
    reportIfFinished();
}

bool Progress::isFinished() const {
    std::lock_guard guard(mutex_);
    return total_ >= 1 && completed_ >= total_;
}

double Progress::fractionCompleted() const {
    std::int64_t total = 0;
    std::int64_t completed = 0;
    std::vector<Child> children;
    {
        std::lock_guard guard(mutex_);
        total = total_;
        completed = completed_;
        children = children_;
    }
    if (total < 1) return 0;
    double units = static_cast<double>(completed);
    // Each child locks itself; this progress's lock is no longer held.
    for (const Child& child : children) {
        units += child.progress->fractionCompleted() * static_cast<double>(child.pendingUnitCount);
    }
    return units / static_cast<double>(total);
}

std::string Progress::description() const {
    const double fraction = fractionCompleted();
    std::int64_t total = 0;
    std::int64_t completed = 0;
    {
        std::lock_guard guard(mutex_);
        total = total_;
        completed = completed_;
    }
    char fractionText[32];
    std::snprintf(fractionText, sizeof fractionText, "%.4f", fraction);
    return "Fraction completed: " + std::string(fractionText) + " / Completed: " + std::to_string(completed) +
           " of " + std::to_string(total);
}

}  // namespace lyrebox
