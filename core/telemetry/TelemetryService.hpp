#pragma once
// The transport of anonymous usage telemetry: admits events under the
// user's consent, keeps at most 200 in memory, uploads them in batches of
// 100 as one compact JSON POST each to "<base>/telemetry", backs off
// exponentially on retryable failures (408, 429, 5xx, no response), honours
// Retry-After, drops rejected batches and makes one short upload at process
// end. Nothing is stored on disk.
//
// Consent is checked when an event is admitted, when a batch is cut and when
// the request starts; the last check and the start of the request happen
// under the same lock as `clearQueue()`, so no request leaves after the queue
// was cleared. Flushes run one at a time, first come first served.

#include "base/Date.hpp"
#include "base/Task.hpp"
#include "core/telemetry/Telemetry.hpp"
#include "core/telemetry/TelemetryEvent.hpp"

#include "platform/net/HttpClient.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace tolvane {

// What an upload request got back.
struct TelemetryUploadResponse {
    int statusCode = 0;
    std::optional<std::string> retryAfter;  // the "Retry-After" header
};

// Carries one upload request. Throws when no HTTP response arrived (transport
// error, time-out, cancellation through `stop`).
class TelemetryTransport {
public:
    virtual ~TelemetryTransport() = default;
    virtual TelemetryUploadResponse post(const platform::HttpRequest& request, std::stop_token stop) = 0;
};

// The transport over an HTTP client; redirects are not followed.
class HttpTelemetryTransport final : public TelemetryTransport {
public:
    explicit HttpTelemetryTransport(platform::HttpClient& client = platform::HttpClient::shared()) : client_(client) {}
    TelemetryUploadResponse post(const platform::HttpRequest& request, std::stop_token stop) override;

private:
    platform::HttpClient& client_;
};

struct TelemetryServiceConfiguration {
    // The base address; none: TOLVANE_TELEMETRY_URL when valid, else the web
    // service's "/api". Without any, the service admits nothing.
    std::optional<std::string> baseURL;
    // Default: HTTP through the shared client.
    std::shared_ptr<TelemetryTransport> transport;
    // Time-out of each upload request of an ordinary flush.
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(30);
    // "cli" for the command line; anything else is reported as "gui".
    std::string surface = "gui";
    // Replaces the application version of the system information.
    std::optional<std::string> appVersionOverride;
    // Default: the desktop rules (preference and environment).
    std::function<bool()> isTransportEligible;
    std::function<bool()> isEnabled;
    // The clock of the backoff, the time stamps and the session duration.
    std::function<Date()> now;
    // The backoff multiplier; default uniform in [0.8, 1.2].
    std::function<double()> retryJitter;
    // The repeating automatic flush; none: no timer.
    std::optional<std::chrono::milliseconds> flushTimerInterval = std::chrono::seconds(60);
    // Called just before each upload request is issued.
    std::function<void()> beforeRequestAdmission;
};

class TelemetryService final : public TelemetryServiceProtocol,
                               public std::enable_shared_from_this<TelemetryService> {
public:
    static constexpr std::size_t queueCapacity = 200;
    static constexpr std::size_t automaticFlushThreshold = 50;
    static constexpr std::size_t eventsPerRequest = 100;
    static constexpr int maximumCountedFailures = 10;
    static constexpr double maximumBackoffSeconds = 900;
    static constexpr std::chrono::milliseconds terminationRequestTimeout{300};
    static constexpr std::chrono::milliseconds terminationWait{400};

    [[nodiscard]] static std::shared_ptr<TelemetryService> make(TelemetryServiceConfiguration configuration = {});
    ~TelemetryService() override;
    TelemetryService(const TelemetryService&) = delete;
    TelemetryService& operator=(const TelemetryService&) = delete;

    void send(const TelemetryEventSpec& spec) override;
    bool sendAndFlush(const TelemetryEventSpec& spec) override;
    void clearQueue() override;
    void flush() override;
    void flushForTermination() override;

    // The base address in use, none when there is none.
    [[nodiscard]] const std::optional<std::string>& baseURL() const { return baseURL_; }
    // The explicit address, else TOLVANE_TELEMETRY_URL when valid, else the default.
    [[nodiscard]] static std::optional<std::string> resolveBaseURL(const std::optional<std::string>& explicitURL);

    // State, for diagnostics and tests.
    [[nodiscard]] std::vector<TelemetryEvent> queuedEvents() const;
    [[nodiscard]] int consecutiveFailures() const;
    [[nodiscard]] std::optional<Date> nextRetryAt() const;
    [[nodiscard]] bool isAutomaticFlushPending() const;

    // The server's delay from a "Retry-After" value: a non-negative finite
    // number of seconds, or an HTTP date (seconds until then, 0 when past).
    [[nodiscard]] static std::optional<double> retryAfter(const std::optional<std::string>& value, const Date& now);

private:
    struct DeliveryResult;
    struct BatchResult;
    class FlushGate;

    explicit TelemetryService(TelemetryServiceConfiguration configuration);
    void startTimer(std::chrono::milliseconds interval);

    [[nodiscard]] bool isAdmissibleLocked(TelemetryEventName name) const;
    [[nodiscard]] bool backoffInForceLocked() const;
    [[nodiscard]] TelemetryEvent makeTelemetryEvent(const TelemetryEventSpec& spec) const;
    bool enqueue(TelemetryEvent event, TelemetryEventName name, std::uint64_t generation);
    void trimOldestLocked();
    void scheduleAutomaticFlush();
    void runAutomaticFlush(std::stop_token stop);
    std::set<std::string> flushQueuedEvents(std::stop_token stop);
    BatchResult sendBatches(const std::vector<TelemetryEvent>& events, std::uint64_t generation,
                            std::chrono::milliseconds timeout, std::stop_token stop);
    DeliveryResult sendAsync(const platform::HttpRequest& request, const std::vector<TelemetryEvent>& events,
                             std::uint64_t generation, std::stop_token stop);
    std::vector<TelemetryEvent> requeueFailedEvents(const std::vector<TelemetryEvent>& events,
                                                    std::uint64_t generation);
    [[nodiscard]] std::vector<TelemetryEvent> eventsAllowedByConsentLocked(
        const std::vector<TelemetryEvent>& events) const;
    double retryDelayLocked(std::uint64_t generation, std::optional<double> serverDelay);

    // Fixed at creation.
    std::optional<std::string> baseURL_;
    std::shared_ptr<TelemetryTransport> transport_;
    std::chrono::milliseconds requestTimeout_;
    std::string surface_;
    std::function<bool()> isTransportEligible_;
    std::function<bool()> isEnabled_;
    std::function<Date()> now_;
    std::function<double()> retryJitter_;
    std::function<void()> beforeRequestAdmission_;
    std::string sessionId_;
    Date sessionStartedAt_;
    std::string appVer_;
    std::string osVer_;
    std::optional<std::string> locale_;
    std::string chip_;
    std::string gitCommit_;
    std::string buildNumber_;

    mutable std::mutex lock_;
    std::deque<TelemetryEvent> queue_;
    std::uint64_t queueGeneration_ = 0;
    bool automaticFlushPending_ = false;
    std::optional<Date> nextRetryAt_;
    int consecutiveFailures_ = 0;

    std::unique_ptr<FlushGate> flushGate_;
    // The repeating automatic flush; holds the service weakly.
    std::optional<Task<>> flushTimer_;
};

}  // namespace tolvane
