#pragma once
// A telemetry service that keeps every event it is given, in order, for tests
// to read back. Install it with `Telemetry::configure` or hand it to the
// service under test; it never delivers anything. Safe to call from any
// thread.

#include "core/telemetry/Telemetry.hpp"

#include <cstddef>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace tolvane::testing {

class CapturingTelemetry final : public TelemetryServiceProtocol {
public:
    void send(const TelemetryEventSpec& spec) override;
    bool sendAndFlush(const TelemetryEventSpec& spec) override;
    void clearQueue() override {}
    void flush() override;
    void flushForTermination() override {}

    // Every event so far, in the order sent.
    [[nodiscard]] std::vector<TelemetryEventSpec> specs() const;
    // Their raw event names, in the order sent.
    [[nodiscard]] std::vector<std::string> names() const;
    // The events of one case, in the order sent.
    template <class C>
    [[nodiscard]] std::vector<C> events() const {
        std::vector<C> found;
        for (const auto& spec : specs()) {
            if (const auto* value = std::get_if<C>(&spec.value())) found.push_back(*value);
        }
        return found;
    }
    [[nodiscard]] std::size_t count() const;
    // How often `flush` was called.
    [[nodiscard]] int flushCount() const;
    // Forgets the events so far.
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<TelemetryEventSpec> specs_;
    int flushes_ = 0;
};

}  // namespace tolvane::testing
