#pragma once
// The progress of a piece of work counted in units, with child progresses
// that stand for part of the parent's units.
//
//   auto whole = Progress::make(10);
//   auto part = Progress::make(100);
//   whole->addChild(part, 4);        // `part` stands for 4 of the 10 units
//   part->setCompletedUnitCount(50); // whole->fractionCompleted() == 0.2
//   part->setCompletedUnitCount(100); // finished: whole->completedUnitCount() == 4
//
// Every member is safe to call from any thread. A child keeps its parent
// only weakly; a parent keeps its unfinished children.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lyrebox {

class Progress : public std::enable_shared_from_this<Progress> {
public:
    [[nodiscard]] static std::shared_ptr<Progress> make(std::int64_t totalUnitCount);

    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    [[nodiscard]] std::int64_t totalUnitCount() const;
    void setTotalUnitCount(std::int64_t count);
    [[nodiscard]] std::int64_t completedUnitCount() const;
    // Reaching the total finishes the progress: its parent, if any, then
    // counts the child's pending units as completed (once).
    void setCompletedUnitCount(std::int64_t count);

    // `child` stands for `pendingUnitCount` units of this progress until it
    // finishes. A child that already has a parent is left alone.
    void addChild(const std::shared_ptr<Progress>& child, std::int64_t pendingUnitCount);

    // Completed at least the total, with a positive total.
    [[nodiscard]] bool isFinished() const;
    // Completed units plus the unfinished children's share, over the total;
    // 0 for a total below 1.
    [[nodiscard]] double fractionCompleted() const;

    // "Fraction completed: 0.4000 / Completed: 4 of 10", for log lines.
    [[nodiscard]] std::string description() const;

private:
    explicit Progress(std::int64_t totalUnitCount) : total_(totalUnitCount) {}

    struct Child {
        std::shared_ptr<Progress> progress;
        std::int64_t pendingUnitCount = 0;
    };

    // Called by a child (without its own lock held) when it finishes.
    void childFinished(const Progress* child);
    // Finishes towards the parent when the counts say so and it has not yet.
    void reportIfFinished();

    mutable std::mutex mutex_;
    std::int64_t total_ = 0;
    std::int64_t completed_ = 0;
    bool reportedFinished_ = false;
    std::weak_ptr<Progress> parent_;
    bool hasParent_ = false;
    std::vector<Child> children_;
};

}  // namespace lyrebox
