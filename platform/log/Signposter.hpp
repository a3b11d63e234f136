#pragma once
// Marks intervals of work in the system log, one signposter per subsystem and
// category. Every event is written at debug level.
//
// A scoped interval writes a begin line when it opens and an end line when it
// closes (at the end of its scope, on every return and exception):
//
//   platform::Signposter signposter("com.sonarith.diarization", platform::Signposter::pointsOfInterest);
//   const auto interval = signposter.beginInterval("KMeans Clustering");
//   // -> "signpost_begin name=KMeans Clustering" ... "signpost_end name=KMeans Clustering"
//
// An explicit interval carries a fresh signpost id in both of its events and
// is closed by the caller, who hands its state back:
//
//   const auto state = signposter.beginInterval("Decode", signposter.makeSignpostID());
//   // -> "signpost_begin name=Decode id=7"
//   signposter.endInterval("Decode", state);
//   // -> "signpost_end name=Decode id=7"
//   signposter.endInterval("Decode", state);
//   // -> "signpost_end name=Decode id=7 message=[Error] Interval already ended"
//
// A signposter that is switched off (setEnabled(false)) writes nothing; ids are
// still taken and states still returned, so callers need not check. Signposts
// do not depend on any logger's level beyond the sinks' minimum level.

#include "platform/log/Logger.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// One signpost id; ids are unique within the process.
struct SignpostID {
    std::uint64_t rawValue = 0;
    bool operator==(const SignpostID&) const = default;
};

class Signposter {
public:
    static constexpr std::string_view pointsOfInterest = "PointsOfInterest";
    // The message of the end event of an interval that had already ended.
    static constexpr std::string_view intervalAlreadyEnded = "[Error] Interval already ended";

    Signposter(std::string subsystem, std::string category, bool enabled = true)
        : logger_(std::move(subsystem), std::move(category)), enabled_(enabled) {}
    // A copy starts with the switch as the original has it now.
    Signposter(const Signposter& other) : logger_(other.logger_), enabled_(other.isEnabled()) {}
    Signposter& operator=(const Signposter& other) {
        logger_ = other.logger_;
        enabled_.store(other.isEnabled(), std::memory_order_relaxed);
        return *this;
    }

    // Switches the signposter's events on or off; safe from any thread.
    void setEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }
    [[nodiscard]] bool isEnabled() const { return enabled_.load(std::memory_order_relaxed); }

    class Interval {
    public:
        Interval(const Interval&) = delete;
        Interval& operator=(const Interval&) = delete;
        ~Interval() {
            if (written_) logger_.debug("signpost_end", {{"name", name_}});
        }

    private:
        friend class Signposter;
        Interval(const Logger& logger, std::string name, bool written)
            : logger_(logger), name_(std::move(name)), written_(written) {
            if (written_) logger_.debug("signpost_begin", {{"name", name_}});
        }
        const Logger& logger_;
        std::string name_;
        bool written_;  // the end is written exactly when the begin was
    };

    [[nodiscard]] Interval beginInterval(std::string name) const {
        return Interval(logger_, std::move(name), isEnabled());
    }

    // The state of an explicit interval. Copies share whether it has ended.
    class IntervalState {
    public:
        [[nodiscard]] SignpostID id() const { return id_; }

    private:
        friend class Signposter;
        explicit IntervalState(SignpostID id) : id_(id), ended_(std::make_shared<std::atomic<bool>>(false)) {}
        SignpostID id_;
        std::shared_ptr<std::atomic<bool>> ended_;
    };

    // A new id, unique within the process.
    [[nodiscard]] SignpostID makeSignpostID() const;
    // Opens an interval: writes its begin event (when enabled) and returns its open state.
    [[nodiscard]] IntervalState beginInterval(std::string_view name, SignpostID id) const;
    // Closes the interval of `state`: when enabled, marks the state ended and
    // writes the end event, whose message says when the interval had already
    // ended. When switched off, nothing happens and the state stays open.
    void endInterval(std::string_view name, const IntervalState& state) const;

    [[nodiscard]] const std::string& subsystem() const { return logger_.subsystem(); }
    [[nodiscard]] const std::string& category() const { return logger_.category(); }

private:
    Logger logger_;
    std::atomic<bool> enabled_;
};

}  // namespace platform
