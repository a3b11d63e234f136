#include "core/telemetry/TelemetryService.hpp"

#include "base/BackgroundTasks.hpp"
#include "core/foundation/Observability.hpp"
#include "core/foundation/SystemInfo.hpp"
#include "base/Task.hpp"
#include "core/telemetry/ProductWebService.hpp"
#include "core/telemetry/TelemetryPolicy.hpp"

#include "platform/log/Logger.hpp"
#include "platform/text/LocaleNames.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>

namespace tolvane {

namespace {

const platform::Logger& telemetryLog() {
    static const platform::Logger logger("com.tolvane.core", "Telemetry");
    return logger;
}

// The longest delay that is added to a time: far beyond any real backoff,
// small enough that the deadline stays representable.
constexpr double maximumRepresentableDelaySeconds = 100.0 * 365 * 24 * 3600;

bool isImmediate(std::string_view eventName) {
    return eventName == "telemetry_opted_out" || eventName == "onboarding_completed" || eventName == "app_quit" ||
           eventName == "crash_occurred";
}

bool isImmediate(TelemetryEventName name) { return isImmediate(rawValue(name)); }

constexpr std::string_view optedOutName = "telemetry_opted_out";

std::string majorMinor(const std::string& version) {
    const auto first = version.find('.');
    if (first == std::string::npos) return version;
    const auto second = version.find('.', first + 1);
    return second == std::string::npos ? version : version.substr(0, second);
}

std::string fixedText(double value, int digits) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("inf");
}

double defaultJitter() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.8, std::nextafter(1.2, 2.0))(generator);
}

// "EEE, dd MMM yyyy HH:mm:ss zzz" in UTC.
std::optional<Date> parseHTTPDate(std::string_view text) {
    static constexpr std::array<std::string_view, 7> days = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    if (text.size() < 29) return std::nullopt;
    if (std::find(days.begin(), days.end(), text.substr(0, 3)) == days.end()) return std::nullopt;
    if (text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' || text[19] != ':' ||
        text[22] != ':' || text[25] != ' ') {
        return std::nullopt;
    }
    const auto month = std::find(months.begin(), months.end(), text.substr(8, 3));
    if (month == months.end()) return std::nullopt;
    const std::string_view zone = text.substr(26);
    if (zone != "GMT" && zone != "UTC") return std::nullopt;
    auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto day = digits(5, 2), year = digits(12, 4), hour = digits(17, 2), minute = digits(20, 2),
               second = digits(23, 2);
    if (!day || !year || !hour || !minute || !second) return std::nullopt;
    if (*day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    char iso[64];
    std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d:%02dZ", *year,
                  static_cast<int>(month - months.begin()) + 1, *day, *hour, *minute, std::min(*second, 59));
    return Date::fromISO8601(iso);
}

}  // namespace

// ---------------------------------------------------------------- transport

TelemetryUploadResponse HttpTelemetryTransport::post(const platform::HttpRequest& request, std::stop_token stop) {
    platform::HttpRequest copy = request;
    copy.followRedirects = false;
    const platform::HttpResponse response = client_.send(copy, std::move(stop));
    return {.statusCode = response.statusCode, .retryAfter = response.headers.value("Retry-After")};
}

// ---------------------------------------------------------------- private types

struct TelemetryService::DeliveryResult {
    enum class Kind { rejected, retry, delivered, discarded };
    Kind kind = Kind::discarded;
    int status = 0;
    std::optional<double> after;
};

struct TelemetryService::BatchResult {
    std::vector<TelemetryEvent> failedEvents;
    std::set<std::string> undeliveredEventIDs;
};

// Lets one flush run at a time, in the order they arrived.
class TelemetryService::FlushGate {
public:
    void enter() {
        std::unique_lock guard(mutex_);
        const std::uint64_t ticket = nextTicket_++;
        changed_.wait(guard, [&] { return serving_ == ticket; });
    }
    void leave() {
        {
            std::lock_guard guard(mutex_);
            ++serving_;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t nextTicket_ = 0;
    std::uint64_t serving_ = 0;
};

namespace {

template <class Gate>
class GateScope {
public:
    explicit GateScope(Gate& gate) : gate_(gate) { gate_.enter(); }
    ~GateScope() { gate_.leave(); }
    GateScope(const GateScope&) = delete;
    GateScope& operator=(const GateScope&) = delete;

private:
    Gate& gate_;
};

}  // namespace

// ---------------------------------------------------------------- creation

std::optional<std::string> TelemetryService::resolveBaseURL(const std::optional<std::string>& explicitURL) {
    return ProductWebService::resolveAddress(explicitURL, "TOLVANE_TELEMETRY_URL", "/api");
}

std::shared_ptr<TelemetryService> TelemetryService::make(TelemetryServiceConfiguration configuration) {
    const auto interval = configuration.flushTimerInterval;
    std::shared_ptr<TelemetryService> service(new TelemetryService(std::move(configuration)));
    if (interval && interval->count() > 0) service->startTimer(*interval);
    return service;
}

TelemetryService::TelemetryService(TelemetryServiceConfiguration configuration)
    : baseURL_(resolveBaseURL(configuration.baseURL)),
      transport_(configuration.transport ? std::move(configuration.transport)
                                         : std::make_shared<HttpTelemetryTransport>()),
      requestTimeout_(configuration.requestTimeout),
      surface_(std::move(configuration.surface)),
      now_(configuration.now ? std::move(configuration.now) : [] { return Date(); }),
      retryJitter_(configuration.retryJitter ? std::move(configuration.retryJitter) : defaultJitter),
      beforeRequestAdmission_(std::move(configuration.beforeRequestAdmission)),
      flushGate_(std::make_unique<FlushGate>()) {
    if (configuration.isEnabled) {
        isEnabled_ = std::move(configuration.isEnabled);
        isTransportEligible_ =
            configuration.isTransportEligible ? std::move(configuration.isTransportEligible) : [] { return true; };
    } else {
        isEnabled_ = [] { return TelemetryPolicy::currentGUIEnabled(); };
        isTransportEligible_ = configuration.isTransportEligible ? std::move(configuration.isTransportEligible)
                                                                 : [] { return TelemetryPolicy::currentGUITransportEligible(); };
    }
    const SystemInfo info = SystemInfo::current();
    sessionId_ = Observability::processSessionID();
    sessionStartedAt_ = now_();
    appVer_ = configuration.appVersionOverride ? *configuration.appVersionOverride : info.appVersion;
    osVer_ = majorMinor(info.macOSVersion);
    locale_ = platform::currentLocaleIdentifier();
    chip_ = info.chipType;
    gitCommit_ = Observability::sanitizedGitCommit(info.gitCommit);
    buildNumber_ = Observability::sanitizedBuildNumber(info.buildNumber);
}

TelemetryService::~TelemetryService() {
    // The last reference may be released on the timer's own thread; the task
    // then hands its thread on, and the stop asked for here ends its loop.
    if (flushTimer_) flushTimer_->cancel();
}

void TelemetryService::startTimer(std::chrono::milliseconds interval) {
    std::weak_ptr<TelemetryService> weak = weak_from_this();
    flushTimer_.emplace([weak, interval](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock guard(mutex);
        while (!stop.stop_requested()) {
            if (wake.wait_for(guard, stop, interval, [] { return false; })) break;
            if (stop.stop_requested()) break;
            if (auto service = weak.lock()) service->scheduleAutomaticFlush();
        }
    });
}

// ---------------------------------------------------------------- admission

bool TelemetryService::isAdmissibleLocked(TelemetryEventName name) const {
    if (!baseURL_) return false;
    if (!isTransportEligible_()) return false;
    return isEnabled_() || name == TelemetryEventName::telemetryOptedOut;
}

bool TelemetryService::backoffInForceLocked() const { return nextRetryAt_ && now_() < *nextRetryAt_; }

TelemetryEvent TelemetryService::makeTelemetryEvent(const TelemetryEventSpec& spec) const {
    return TelemetryEvent::make(spec, {.appVer = appVer_,
                                       .osVer = osVer_,
                                       .locale = locale_,
                                       .chip = chip_,
                                       .session = sessionId_,
                                       .surface = surface_,
                                       .ts = now_(),
                                       .gitCommit = gitCommit_,
                                       .buildNumber = buildNumber_});
}

void TelemetryService::trimOldestLocked() {
    if (queue_.size() <= queueCapacity) return;
    const std::size_t dropped = queue_.size() - queueCapacity;
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(dropped));
    telemetryLog().info("telemetry_transport", {{"outcome", "queue_full"}, {"dropped_count", dropped}});
}

bool TelemetryService::enqueue(TelemetryEvent event, TelemetryEventName name, std::uint64_t generation) {
    std::lock_guard guard(lock_);
    if (generation != queueGeneration_ || !isAdmissibleLocked(name)) return false;
    queue_.push_back(std::move(event));
    trimOldestLocked();
    return true;
}

void TelemetryService::send(const TelemetryEventSpec& spec) {
    const TelemetryEventName name = spec.name();
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(lock_);
        if (!isAdmissibleLocked(name)) return;
        generation = queueGeneration_;
    }
    TelemetryEvent event = makeTelemetryEvent(spec);
    bool scheduleFlush = false;
    {
        std::lock_guard guard(lock_);
        if (generation != queueGeneration_ || !isAdmissibleLocked(name)) return;
        queue_.push_back(std::move(event));
        trimOldestLocked();
        scheduleFlush = queue_.size() >= automaticFlushThreshold || isImmediate(name);
    }
    if (scheduleFlush) scheduleAutomaticFlush();
}

bool TelemetryService::sendAndFlush(const TelemetryEventSpec& spec) {
    const TelemetryEventName name = spec.name();
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(lock_);
        if (!isAdmissibleLocked(name)) return true;
        generation = queueGeneration_;
    }
    TelemetryEvent event = makeTelemetryEvent(spec);
    const std::string eventId = event.eventId;
    GateScope gate(*flushGate_);
    if (!enqueue(std::move(event), name, generation)) return true;
    return !flushQueuedEvents({}).contains(eventId);
}

void TelemetryService::clearQueue() {
    std::lock_guard guard(lock_);
    ++queueGeneration_;
    nextRetryAt_.reset();
    consecutiveFailures_ = 0;
    queue_.clear();
}

// ---------------------------------------------------------------- flushing

void TelemetryService::flush() {
    GateScope gate(*flushGate_);
    flushQueuedEvents({});
}

void TelemetryService::scheduleAutomaticFlush() {
    {
        std::lock_guard guard(lock_);
        if (automaticFlushPending_) return;
        automaticFlushPending_ = true;
    }
    std::weak_ptr<TelemetryService> weak = weak_from_this();
    BackgroundTasks::shared().run("telemetry flush", [weak](std::stop_token stop) {
        if (auto service = weak.lock()) service->runAutomaticFlush(std::move(stop));
    });
}

void TelemetryService::runAutomaticFlush(std::stop_token stop) {
    {
        GateScope gate(*flushGate_);
        flushQueuedEvents(stop);
    }
    bool again = false;
    {
        std::lock_guard guard(lock_);
        automaticFlushPending_ = false;
        if (!backoffInForceLocked() && !stop.stop_requested()) {
            again = queue_.size() >= automaticFlushThreshold ||
                    std::any_of(queue_.begin(), queue_.end(), [](const auto& e) { return isImmediate(e.event); });
        }
    }
    if (again) scheduleAutomaticFlush();
}

std::set<std::string> TelemetryService::flushQueuedEvents(std::stop_token stop) {
    std::vector<TelemetryEvent> taken;
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(lock_);
        if (backoffInForceLocked()) {
            std::set<std::string> waiting;
            for (const auto& event : queue_) waiting.insert(event.eventId);
            return waiting;
        }
        taken.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
        queue_.clear();
        generation = queueGeneration_;
    }
    if (taken.empty()) return {};
    BatchResult result = sendBatches(taken, generation, requestTimeout_, std::move(stop));
    std::set<std::string> undelivered = std::move(result.undeliveredEventIDs);
    for (const auto& event : requeueFailedEvents(result.failedEvents, generation)) undelivered.insert(event.eventId);
    return undelivered;
}

TelemetryService::BatchResult TelemetryService::sendBatches(const std::vector<TelemetryEvent>& events,
                                                            std::uint64_t generation,
                                                            std::chrono::milliseconds timeout,
                                                            std::stop_token stop) {
    BatchResult result;
    const std::string url = ProductWebService::appendingPathComponent(baseURL_.value_or(""), "telemetry");
    for (std::size_t offset = 0; offset < events.size(); offset += eventsPerRequest) {
        const std::size_t end = std::min(offset + eventsPerRequest, events.size());
        const std::vector<TelemetryEvent> slice(events.begin() + static_cast<std::ptrdiff_t>(offset),
                                                events.begin() + static_cast<std::ptrdiff_t>(end));
        std::vector<TelemetryEvent> allowed;
        {
            std::lock_guard guard(lock_);
            if (generation == queueGeneration_) allowed = eventsAllowedByConsentLocked(slice);
        }
        if (allowed.empty()) continue;

        std::string body;
        try {
            body = TelemetryPayload{allowed}.encoded();
        } catch (const std::exception&) {
            telemetryLog().error("Failed to encode telemetry payload");
            for (const auto& event : allowed) result.undeliveredEventIDs.insert(event.eventId);
            continue;
        }
        platform::HttpRequest request;
        request.method = "POST";
        request.url = url;
        request.headers.set("Content-Type", "application/json");
        request.setBody(body);
        request.timeout = timeout;
        request.followRedirects = false;

        if (beforeRequestAdmission_) beforeRequestAdmission_();
        const DeliveryResult delivery = sendAsync(request, allowed, generation, stop);
        const auto count = allowed.size();
        switch (delivery.kind) {
            case DeliveryResult::Kind::delivered: {
                {
                    std::lock_guard guard(lock_);
                    if (generation == queueGeneration_) {
                        nextRetryAt_.reset();
                        consecutiveFailures_ = 0;
                    }
                }
                telemetryLog().debug("telemetry_transport", {{"outcome", "delivered"}, {"batch_count", count}});
                break;
            }
            case DeliveryResult::Kind::discarded:
                telemetryLog().debug("telemetry_transport", {{"outcome", "consent_discarded"}, {"batch_count", count}});
                break;
            case DeliveryResult::Kind::rejected:
                for (const auto& event : allowed) result.undeliveredEventIDs.insert(event.eventId);
                telemetryLog().error("telemetry_transport", {{"outcome", "rejected"},
                                                             {"status", delivery.status},
                                                             {"dropped_count", count}});
                break;
            case DeliveryResult::Kind::retry: {
                double delay = 0;
                {
                    std::lock_guard guard(lock_);
                    delay = retryDelayLocked(generation, delivery.after);
                }
                result.failedEvents = allowed;
                result.failedEvents.insert(result.failedEvents.end(), events.begin() + static_cast<std::ptrdiff_t>(end),
                                           events.end());
                const std::string delayText = fixedText(delay, 6);
                telemetryLog().info("telemetry_transport", {{"outcome", "retry"},
                                                            {"status", delivery.status},
                                                            {"retry_seconds", delayText},
                                                            {"pending_count", result.failedEvents.size()}});
                return result;
            }
        }
    }
    return result;
}

TelemetryService::DeliveryResult TelemetryService::sendAsync(const platform::HttpRequest& request,
                                                             const std::vector<TelemetryEvent>& events,
                                                             std::uint64_t generation, std::stop_token stop) {
    std::optional<Task<DeliveryResult>> upload;
    {
        std::lock_guard guard(lock_);
        const bool allOptOut = std::all_of(events.begin(), events.end(),
                                           [](const auto& event) { return event.event == optedOutName; });
        if (generation != queueGeneration_ || !isTransportEligible_() || !(isEnabled_() || allOptOut)) {
            return {};
        }
        // Started under the lock, so that it is ordered with `clearQueue()`.
        upload.emplace([transport = transport_, request, now = now_](std::stop_token uploadStop) -> DeliveryResult {
            try {
                const TelemetryUploadResponse response = transport->post(request, uploadStop);
                const int status = response.statusCode;
                if (status >= 200 && status <= 299) return {.kind = DeliveryResult::Kind::delivered, .status = status, .after = std::nullopt};
                if (status == 408 || status == 429 || (status >= 500 && status <= 599)) {
                    return {.kind = DeliveryResult::Kind::retry,
                            .status = status,
                            .after = retryAfter(response.retryAfter, now())};
                }
                return {.kind = DeliveryResult::Kind::rejected, .status = status, .after = std::nullopt};
            } catch (...) {
                return {.kind = DeliveryResult::Kind::retry, .status = 0, .after = std::nullopt};
            }
        });
    }
    std::stop_callback cancelUpload(stop, [&upload] { upload->cancel(); });
    return upload->wait();
}

std::vector<TelemetryEvent> TelemetryService::requeueFailedEvents(const std::vector<TelemetryEvent>& events,
                                                                  std::uint64_t generation) {
    if (events.empty()) return {};
    std::lock_guard guard(lock_);
    if (generation != queueGeneration_) return {};
    std::vector<TelemetryEvent> allowed = eventsAllowedByConsentLocked(events);
    queue_.insert(queue_.begin(), allowed.begin(), allowed.end());
    if (queue_.size() > queueCapacity) {
        const std::size_t dropped = queue_.size() - queueCapacity;
        queue_.erase(queue_.end() - static_cast<std::ptrdiff_t>(dropped), queue_.end());
        telemetryLog().info("telemetry_transport", {{"outcome", "queue_full"}, {"dropped_count", dropped}});
    }
    return allowed;
}

std::vector<TelemetryEvent> TelemetryService::eventsAllowedByConsentLocked(
    const std::vector<TelemetryEvent>& events) const {
    if (!isTransportEligible_()) return {};
    if (isEnabled_()) return events;
    std::vector<TelemetryEvent> allowed;
    std::copy_if(events.begin(), events.end(), std::back_inserter(allowed),
                 [](const auto& event) { return event.event == optedOutName; });
    return allowed;
}

double TelemetryService::retryDelayLocked(std::uint64_t generation, std::optional<double> serverDelay) {
    if (generation != queueGeneration_) return 0;
    consecutiveFailures_ = std::min(consecutiveFailures_ + 1, maximumCountedFailures);
    const double backoff =
        std::min(5.0 * std::pow(2.0, consecutiveFailures_ - 1) * retryJitter_(), maximumBackoffSeconds);
    const double delay = std::min(std::max(backoff, serverDelay.value_or(0.0)), maximumRepresentableDelaySeconds);
    nextRetryAt_ = now_() + std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(delay * 1000.0)));
    return delay;
}

std::optional<double> TelemetryService::retryAfter(const std::optional<std::string>& value, const Date& now) {
    if (!value) return std::nullopt;
    const std::string& text = *value;
    double seconds = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (!text.empty() && parsed.ec == std::errc() && parsed.ptr == text.data() + text.size() &&
        std::isfinite(seconds) && seconds >= 0) {
        return seconds;
    }
    if (const auto date = parseHTTPDate(text)) return std::max(0.0, date->timeIntervalSince(now));
    return std::nullopt;
}

// ---------------------------------------------------------------- termination

void TelemetryService::flushForTermination() {
    std::vector<TelemetryEvent> taken;
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(lock_);
        if (baseURL_ && isTransportEligible_() && isEnabled_()) {
            const double elapsed = std::max(0.0, now_().timeIntervalSince(sessionStartedAt_));
            queue_.push_back(makeTelemetryEvent(TelemetryEventSpec::AppQuit{.sessionDurationSeconds = elapsed}));
        }
        if (!backoffInForceLocked()) taken.assign(queue_.begin(), queue_.end());
        queue_.clear();
        generation = queueGeneration_;
    }
    if (taken.empty()) return;

    struct Done {
        std::mutex mutex;
        std::condition_variable signalled;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    std::weak_ptr<TelemetryService> weak = weak_from_this();
    BackgroundTasks::shared().run("telemetry termination flush",
                                  [weak, taken = std::move(taken), generation, done](std::stop_token stop) {
                                      if (auto service = weak.lock()) {
                                          service->sendBatches(taken, generation, terminationRequestTimeout, stop);
                                      }
                                      {
                                          std::lock_guard guard(done->mutex);
                                          done->done = true;
                                      }
                                      done->signalled.notify_all();
                                  });
    std::unique_lock guard(done->mutex);
    done->signalled.wait_for(guard, terminationWait, [&] { return done->done; });
}

// ---------------------------------------------------------------- inspection

std::vector<TelemetryEvent> TelemetryService::queuedEvents() const {
    std::lock_guard guard(lock_);
    return {queue_.begin(), queue_.end()};
}

int TelemetryService::consecutiveFailures() const {
    std::lock_guard guard(lock_);
    return consecutiveFailures_;
}

std::optional<Date> TelemetryService::nextRetryAt() const {
    std::lock_guard guard(lock_);
    return nextRetryAt_;
}

bool TelemetryService::isAutomaticFlushPending() const {
    std::lock_guard guard(lock_);
    return automaticFlushPending_;
}

}  // namespace tolvane
