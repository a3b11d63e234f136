#pragma once
// Marks intervals of work in the system log, one signposter per subsystem and
// category. An interval writes a begin line when it opens and an end line when
// it closes (at the end of its scope, on every return and exception), both at
// debug level:
//
//   platform::Signposter signposter("com.sonarith.diarization", platform::Signposter::pointsOfInterest);
//   const auto interval = signposter.beginInterval("KMeans Clustering");
//   // -> "signpost_begin name=KMeans Clustering" ... "signpost_end name=KMeans Clustering"

#include "platform/log/Logger.hpp"

#include <string>
#include <string_view>

namespace platform {

class Signposter {
public:
    static constexpr std::string_view pointsOfInterest = "PointsOfInterest";

    Signposter(std::string subsystem, std::string category) : logger_(std::move(subsystem), std::move(category)) {}

    class Interval {
    public:
        Interval(const Interval&) = delete;
        Interval& operator=(const Interval&) = delete;
        ~Interval() { logger_.debug("signpost_end", {{"name", name_}}); }

    private:
        friend class Signposter;
        Interval(const Logger& logger, std::string name) : logger_(logger), name_(std::move(name)) {
            logger_.debug("signpost_begin", {{"name", name_}});
        }
        const Logger& logger_;
        std::string name_;
    };

    [[nodiscard]] Interval beginInterval(std::string name) const { return Interval(logger_, std::move(name)); }

    [[nodiscard]] const std::string& subsystem() const { return logger_.subsystem(); }
    [[nodiscard]] const std::string& category() const { return logger_.category(); }

private:
    Logger logger_;
};

}  // namespace platform
