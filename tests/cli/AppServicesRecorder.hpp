#pragma once
// Records the name of every service the application stacks of in-process
// command runs build, while it is alive.

#include "cli/services/CLISharedServices.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::testing {

class AppServicesRecorder {
public:
    AppServicesRecorder() : saved_(CLISharedServices::serviceBuiltObserver()) {
        CLISharedServices::serviceBuiltObserver() = [this](std::string_view service) {
            std::lock_guard lock(mutex_);
            built_.emplace_back(service);
        };
    }
    ~AppServicesRecorder() { CLISharedServices::serviceBuiltObserver() = saved_; }
    AppServicesRecorder(const AppServicesRecorder&) = delete;
    AppServicesRecorder& operator=(const AppServicesRecorder&) = delete;

    // The names recorded since the last call, in build order.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(built_, {});
    }

private:
    std::function<void(std::string_view)> saved_;
    std::mutex mutex_;
    std::vector<std::string> built_;
};

}  // namespace tolvane::testing
