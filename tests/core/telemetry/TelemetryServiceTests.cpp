#include "core/telemetry/TelemetryService.hpp"
#include "core/telemetry/TelemetryCrashEventSink.hpp"

#include "base/UUID.hpp"

#include "platform/log/LogSinks.hpp"
#include "tests/support/Latch.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using testing::Latch;
using testing::waitUntil;

// Records every upload and answers with the scripted responder (200 by default).
class FakeTransport final : public TelemetryTransport {
public:
    struct Call {
        std::string url;
        std::vector<std::string> events;  // event names in body order
        std::vector<std::string> ids;
        nlohmann::json body;
    };
    using Responder = std::function<TelemetryUploadResponse(std::size_t index, std::stop_token stop)>;

    TelemetryUploadResponse post(const platform::HttpRequest& request, std::stop_token stop) override {
        Call call;
        call.url = request.url;
        call.body = nlohmann::json::parse(std::string(request.body.begin(), request.body.end()));
        for (const auto& event : call.body.at("events")) {
            call.events.push_back(event.at("event").get<std::string>());
            call.ids.push_back(event.at("event_id").get<std::string>());
        }
        std::size_t index = 0;
        Responder responder;
        {
            std::lock_guard guard(mutex_);
            index = calls_.size();
            calls_.push_back(std::move(call));
            responder = responder_;
            ++inFlight_;
        }
        struct Done {
            FakeTransport& t;
            ~Done() {
                std::lock_guard guard(t.mutex_);
                --t.inFlight_;
            }
        } done{*this};
        return responder ? responder(index, stop) : TelemetryUploadResponse{200, std::nullopt};
    }

    void respond(Responder responder) {
        std::lock_guard guard(mutex_);
        responder_ = std::move(responder);
    }
    std::vector<Call> calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    std::size_t callCount() const {
        std::lock_guard guard(mutex_);
        return calls_.size();
    }
    int inFlight() const {
        std::lock_guard guard(mutex_);
        return inFlight_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    Responder responder_;
    int inFlight_ = 0;
};

TelemetryUploadResponse status(int code, std::optional<std::string> retryAfter = std::nullopt) {
    return {code, std::move(retryAfter)};
}

class TelemetryServiceTest : public ::testing::Test {
protected:
    Date now() const { return Date::fromMillisecondsSince1970(clockMs_.load()); }
    void advance(std::chrono::milliseconds by) { clockMs_ += by.count(); }

    std::shared_ptr<TelemetryService> makeService(std::string surface = "cli", bool fixedJitter = true) {
        TelemetryServiceConfiguration configuration;
        configuration.baseURL = "https://telemetry.test/api";
        configuration.transport = transport_;
        configuration.surface = std::move(surface);
        configuration.isEnabled = [this] { return enabled_.load(); };
        configuration.isTransportEligible = [this] { return eligible_.load(); };
        configuration.now = [this] { return now(); };
        if (fixedJitter) configuration.retryJitter = [this] { return jitter_.load(); };
        configuration.flushTimerInterval = std::nullopt;
        configuration.appVersionOverride = "5.1.0";
        return TelemetryService::make(std::move(configuration));
    }

    static TelemetryEventSpec ordinary() { return TelemetryEventSpec::HistoryReplayed{}; }

    void sendOrdinary(TelemetryService& service, int count) {
        for (int i = 0; i < count; ++i) service.send(ordinary());
    }

    // Waits until no automatic flush is scheduled or running and no upload is in flight.
    void settle(const TelemetryService& service) {
        ASSERT_TRUE(waitUntil([&] { return !service.isAutomaticFlushPending() && transport_->inFlight() == 0; }));
    }

    void TearDown() override {
        if (service_) settle(*service_);
    }

    double secondsUntilRetry(const TelemetryService& service) const {
        return service.nextRetryAt()->timeIntervalSince(now());
    }

    testing::TempState state_;
    std::shared_ptr<FakeTransport> transport_ = std::make_shared<FakeTransport>();
    std::shared_ptr<TelemetryService> service_;
    std::atomic<std::int64_t> clockMs_{1'800'000'000'000};
    std::atomic<bool> enabled_{true};
    std::atomic<bool> eligible_{true};
    std::atomic<double> jitter_{1.0};
};

TEST_F(TelemetryServiceTest, NothingQueuedMakesNoRequest) {
    service_ = makeService();
    service_->flush();
    enabled_ = false;
    EXPECT_TRUE(service_->sendAndFlush(ordinary()));
    EXPECT_EQ(transport_->callCount(), 0u);
}

TEST_F(TelemetryServiceTest, UploadBodyCarriesTheWireFields) {
    service_ = makeService("cli");
    service_->send(TelemetryEventSpec::ExportUsed{.format = "srt"});
    service_->flush();
    const auto calls = transport_->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].url, "https://telemetry.test/api/telemetry");
    const auto& event = calls[0].body.at("events").at(0);
    EXPECT_EQ(event.at("event"), "export_used");
    EXPECT_EQ(event.at("surface"), "cli");
    EXPECT_EQ(event.at("app_ver"), "5.1.0");
    EXPECT_EQ(event.at("ts"), "2027-01-15T08:00:00Z");
    EXPECT_EQ(event.at("props").at("format"), "srt");
    EXPECT_TRUE(event.at("props").contains("git_commit"));
    EXPECT_TRUE(event.at("props").contains("build_number"));
    const std::string id = event.at("event_id");
    EXPECT_EQ(UUID::fromString(id)->uuidString(), id);
    const std::string session = event.at("session");
    EXPECT_EQ(UUID::fromString(session)->lowercasedString(), session);
}

TEST_F(TelemetryServiceTest, QueueKeepsTheNewest200WhileBackingOff) {
    service_ = makeService();
    transport_->respond([](std::size_t, std::stop_token) { return status(503); });
    EXPECT_FALSE(service_->sendAndFlush(ordinary()));
    sendOrdinary(*service_, 199);
    settle(*service_);
    ASSERT_EQ(service_->queuedEvents().size(), 200u);
    const std::string oldest = service_->queuedEvents().front().eventId;
    platform::ScopedLogCapture log;
    service_->send(ordinary());
    const auto queued = service_->queuedEvents();
    EXPECT_EQ(queued.size(), 200u);
    EXPECT_NE(queued.front().eventId, oldest);
    settle(*service_);
    const auto messages = log.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "telemetry_transport outcome=queue_full dropped_count=1"),
              1);
    EXPECT_EQ(transport_->callCount(), 1u);
}

TEST_F(TelemetryServiceTest, AutomaticFlushStartsAtFiftyOrForImmediateEvents) {
    service_ = makeService();
    sendOrdinary(*service_, 49);
    settle(*service_);
    EXPECT_EQ(transport_->callCount(), 0u);
    service_->send(ordinary());
    ASSERT_TRUE(waitUntil([&] { return transport_->callCount() == 1; }));
    settle(*service_);
    EXPECT_EQ(transport_->calls().at(0).events.size(), 50u);

    service_->send(TelemetryEventSpec::OnboardingCompleted{});
    ASSERT_TRUE(waitUntil([&] { return transport_->callCount() == 2; }));
    settle(*service_);
    EXPECT_EQ(transport_->calls().at(1).events, std::vector<std::string>{"onboarding_completed"});
}

TEST_F(TelemetryServiceTest, LaterBatchFailureRequeuesAheadOfNewEvents) {
    service_ = makeService("cli", /*fixedJitter=*/false);
    // Held back by a backoff while the queue fills, so nothing leaves early.
    transport_->respond([](std::size_t, std::stop_token) { return status(503); });
    service_->sendAndFlush(ordinary());
    sendOrdinary(*service_, 149);
    settle(*service_);
    const auto waiting = service_->queuedEvents();
    advance(10s);

    auto* service = service_.get();
    transport_->respond([service](std::size_t index, std::stop_token) {
        if (index == 1) return status(200);
        service->send(TelemetryEventSpec::PromptCreated{});  // admitted during the upload
        return status(503);
    });
    service_->flush();
    const auto queued = service_->queuedEvents();
    ASSERT_EQ(queued.size(), 51u);
    EXPECT_EQ(queued.front().eventId, waiting[100].eventId);
    EXPECT_EQ(queued[49].eventId, waiting.back().eventId);
    EXPECT_EQ(queued.back().event, "prompt_created");
    EXPECT_EQ(service_->consecutiveFailures(), 1);
    const double wait = secondsUntilRetry(*service_);
    EXPECT_GE(wait, 4.0);
    EXPECT_LE(wait, 6.0);
}

TEST_F(TelemetryServiceTest, FlushOf150MakesTwoRequestsInOrder) {
    service_ = makeService();
    // Held back by a backoff while the queue fills, so nothing leaves early.
    transport_->respond([](std::size_t, std::stop_token) { return status(503); });
    service_->sendAndFlush(ordinary());
    sendOrdinary(*service_, 149);
    settle(*service_);
    const auto waiting = service_->queuedEvents();
    ASSERT_EQ(waiting.size(), 150u);
    advance(10s);

    transport_->respond([](std::size_t index, std::stop_token) { return status(index == 1 ? 200 : 503); });
    service_->flush();
    auto calls = transport_->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].ids.size(), 100u);
    EXPECT_EQ(calls[2].ids.size(), 50u);
    EXPECT_EQ(calls[1].ids.front(), waiting.front().eventId);
    EXPECT_EQ(calls[2].ids.back(), waiting.back().eventId);
    // The 50 of the failed second batch are back, in order.
    const auto back = service_->queuedEvents();
    ASSERT_EQ(back.size(), 50u);
    EXPECT_EQ(back.front().eventId, waiting[100].eventId);
    EXPECT_EQ(service_->consecutiveFailures(), 1);
}

TEST_F(TelemetryServiceTest, FirstBatchFailureStopsTheUploadAndKeepsEverything) {
    service_ = makeService();
    transport_->respond([](std::size_t, std::stop_token) { return status(503); });
    service_->sendAndFlush(ordinary());
    sendOrdinary(*service_, 149);
    settle(*service_);
    const auto waiting = service_->queuedEvents();
    advance(10s);
    service_->flush();
    EXPECT_EQ(transport_->callCount(), 2u);
    const auto back = service_->queuedEvents();
    ASSERT_EQ(back.size(), 150u);
    for (std::size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i].eventId, waiting[i].eventId);
}

TEST_F(TelemetryServiceTest, RetryDelaysFollowServerAndBackoff) {
    struct Case {
        int status;
        std::optional<std::string> retryAfter;
        double expected;
    };
    const std::vector<Case> cases = {
        {429, "120", 120},
        {503, "5000", 5000},
        {408, "Sun, 06 Nov 1994 08:49:37 GMT", 5},
        {500, " 120", 5},
        {599, "soon", 5},
        {503, "1e400", 5},
    };
    for (const auto& c : cases) {
        auto service = makeService();
        transport_->respond([&](std::size_t, std::stop_token) { return status(c.status, c.retryAfter); });
        EXPECT_FALSE(service->sendAndFlush(ordinary()));
        EXPECT_DOUBLE_EQ(secondsUntilRetry(*service), c.expected) << c.retryAfter.value_or("");
        settle(*service);
    }
    // A deadline far in the future stays representable.
    auto service = makeService();
    transport_->respond([](std::size_t, std::stop_token) { return status(429, "1e300"); });
    service->sendAndFlush(ordinary());
    EXPECT_GT(secondsUntilRetry(*service), 1e9);
    settle(*service);
}

TEST_F(TelemetryServiceTest, RetryAfterParsing) {
    const Date at = Date::fromISO8601("2026-03-01T12:00:00Z").value();
    EXPECT_EQ(TelemetryService::retryAfter(std::nullopt, at), std::nullopt);
    EXPECT_EQ(TelemetryService::retryAfter("0", at), 0.0);
    EXPECT_EQ(TelemetryService::retryAfter("2.5", at), 2.5);
    EXPECT_EQ(TelemetryService::retryAfter("-1", at), std::nullopt);
    EXPECT_EQ(TelemetryService::retryAfter("Sun, 01 Mar 2026 12:01:30 GMT", at), 90.0);
    EXPECT_EQ(TelemetryService::retryAfter("Sun, 01 Mar 2026 11:00:00 GMT", at), 0.0);
    EXPECT_EQ(TelemetryService::retryAfter(" Sun, 01 Mar 2026 12:01:30 GMT", at), std::nullopt);
}

TEST_F(TelemetryServiceTest, RejectedBatchIsDroppedWithoutTouchingBackoff) {
    service_ = makeService();
    transport_->respond([](std::size_t, std::stop_token) { return status(503); });
    service_->sendAndFlush(ordinary());
    const auto deadline = service_->nextRetryAt();
    advance(10s);
    transport_->respond([](std::size_t, std::stop_token) { return status(400); });
    platform::ScopedLogCapture log;
    EXPECT_FALSE(service_->sendAndFlush(ordinary()));
    EXPECT_TRUE(service_->queuedEvents().empty());
    EXPECT_EQ(service_->nextRetryAt(), deadline);
    EXPECT_EQ(service_->consecutiveFailures(), 1);
    const auto messages = log.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "telemetry_transport outcome=rejected status=400 dropped_count=2"),
              messages.end());
}

TEST_F(TelemetryServiceTest, TransportErrorRetriesWithStatusZero) {
    service_ = makeService();
    transport_->respond([](std::size_t, std::stop_token) -> TelemetryUploadResponse {
        throw std::runtime_error("connection refused");
    });
    platform::ScopedLogCapture log;
    EXPECT_FALSE(service_->sendAndFlush(ordinary()));
    EXPECT_EQ(service_->queuedEvents().size(), 1u);
    const auto messages = log.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "telemetry_transport outcome=retry status=0 retry_seconds=5.000000 pending_count=1"),
              messages.end());
}

TEST_F(TelemetryServiceTest, BackoffIsCappedAndFailuresStopCountingAtTen) {
    service_ = makeService();
    jitter_ = 0.8;
    transport_->respond([](std::size_t, std::stop_token) { return status(500); });
    service_->send(ordinary());
    for (int failure = 1; failure <= 11; ++failure) {
        service_->flush();
        if (failure == 8) {
            EXPECT_DOUBLE_EQ(secondsUntilRetry(*service_), 512.0);
        }
        if (failure >= 9) {
            EXPECT_DOUBLE_EQ(secondsUntilRetry(*service_), 900.0);
        }
        advance(1000s);
    }
    EXPECT_EQ(service_->consecutiveFailures(), 10);
    EXPECT_EQ(transport_->callCount(), 11u);
}

TEST_F(TelemetryServiceTest, WithdrawnConsentSendsOnlyTheOptOut) {
    service_ = makeService();
    sendOrdinary(*service_, 3);
    enabled_ = false;
    service_->send(TelemetryEventSpec::TelemetryOptedOut{});
    settle(*service_);
    service_->flush();
    ASSERT_GE(transport_->callCount(), 1u);
    for (const auto& call : transport_->calls()) {
        EXPECT_EQ(call.events, std::vector<std::string>{"telemetry_opted_out"});
    }
    EXPECT_TRUE(service_->queuedEvents().empty());

    eligible_ = false;
    enabled_ = true;
    const auto before = transport_->callCount();
    service_->send(TelemetryEventSpec::TelemetryOptedOut{});
    service_->flush();
    EXPECT_EQ(transport_->callCount(), before);
}

TEST_F(TelemetryServiceTest, ClearQueueDuringARequestAbandonsThatUpload) {
    for (int answer : {503, 200}) {
        auto transport = std::make_shared<FakeTransport>();
        transport_ = transport;
        auto service = makeService();
        Latch latch;
        // 150 events held back by a first failure, then one upload that is cleared midway.
        std::atomic<bool> first{true};
        transport->respond([&](std::size_t, std::stop_token stop) {
            if (first.exchange(false)) return status(503);
            latch.pass(stop);
            return status(answer);
        });
        service->sendAndFlush(ordinary());
        sendOrdinary(*service, 149);
        settle(*service);
        advance(10s);
        std::thread flusher([&] { service->flush(); });
        ASSERT_TRUE(waitUntil([&] { return transport->callCount() == 2; }));
        service->clearQueue();
        latch.open();
        flusher.join();
        EXPECT_EQ(transport->callCount(), 2u) << answer;
        EXPECT_EQ(service->consecutiveFailures(), 0) << answer;
        EXPECT_EQ(service->nextRetryAt(), std::nullopt) << answer;
        EXPECT_TRUE(service->queuedEvents().empty()) << answer;
        settle(*service);
    }
}

TEST_F(TelemetryServiceTest, SendAndFlushReportsDelivery) {
    service_ = makeService();
    EXPECT_TRUE(service_->sendAndFlush(ordinary()));
    transport_->respond([](std::size_t, std::stop_token) { return status(503); });
    EXPECT_FALSE(service_->sendAndFlush(ordinary()));
    EXPECT_EQ(service_->queuedEvents().size(), 1u);
}

TEST_F(TelemetryServiceTest, TerminationFlushIsBoundedAndAddsAppQuit) {
    service_ = makeService();
    Latch never;
    transport_->respond([&](std::size_t, std::stop_token stop) {
        never.pass(stop);
        return status(200);
    });
    service_->send(ordinary());
    advance(42s);
    const auto started = std::chrono::steady_clock::now();
    service_->flushForTermination();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    ASSERT_TRUE(waitUntil([&] { return transport_->callCount() == 1; }));
    const auto call = transport_->calls().at(0);
    EXPECT_EQ(call.events, (std::vector<std::string>{"history_replayed", "app_quit"}));
    EXPECT_EQ(call.body.at("events").at(1).at("props").at("session_duration_seconds"), "42.0");
    EXPECT_TRUE(service_->queuedEvents().empty());
    never.open();
    settle(*service_);
}

TEST_F(TelemetryServiceTest, TerminationFlushDuringBackoffSendsNothing) {
    service_ = makeService();
    transport_->respond([](std::size_t, std::stop_token) { return status(503); });
    service_->sendAndFlush(ordinary());
    service_->flushForTermination();
    EXPECT_EQ(transport_->callCount(), 1u);
    EXPECT_TRUE(service_->queuedEvents().empty());
}

TEST(TelemetryEvent, SurfaceAndPropsRules) {
    EXPECT_EQ(TelemetryEvent::wireSurface("cli"), "cli");
    EXPECT_EQ(TelemetryEvent::wireSurface("CLI"), "gui");
    EXPECT_EQ(TelemetryEvent::wireSurface(""), "gui");
    const Date at = Date::fromISO8601("2026-12-15T12:05:09.750+02:00").value();
    const TelemetryEventOrigin origin = {
        .appVer = "1", .osVer = "6.1", .locale = std::nullopt, .chip = "chip", .session = "session", .surface = "cli",
        .ts = at, .gitCommit = std::nullopt, .buildNumber = std::nullopt};
    const auto bare = TelemetryEvent::make(TelemetryEventSpec::AppLaunched{}, origin);
    EXPECT_EQ(bare.props, std::nullopt);
    EXPECT_EQ(bare.ts, "2026-12-15T10:05:09Z");
    const std::string encoded = TelemetryPayload{{bare}}.encoded();
    EXPECT_EQ(encoded.find("props"), std::string::npos);
    EXPECT_EQ(encoded.find("locale"), std::string::npos);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
    TelemetryEventSpec::DiarizationCompleted spec;
    TelemetryEventOrigin built = origin;
    built.locale = "en_US";
    built.surface = "gui";
    built.gitCommit = "abc1234";
    built.buildNumber = "42";
    const auto withBuild = TelemetryEvent::make(spec, built);
    EXPECT_EQ(withBuild.props->at("build_number"), "42");
    EXPECT_EQ(withBuild.props->at("git_commit"), "abc1234");
    EXPECT_NE(withBuild.eventId, TelemetryEvent::make(spec, built).eventId);
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

TEST_F(TelemetryServiceTest, FlushTimerUploadsWithoutAnExplicitFlush) {
    TelemetryServiceConfiguration configuration;
    configuration.baseURL = "https://telemetry.test/api";
    configuration.transport = transport_;
    configuration.isEnabled = [] { return true; };
    configuration.now = [this] { return now(); };
    configuration.flushTimerInterval = std::chrono::milliseconds(20);
    service_ = TelemetryService::make(std::move(configuration));
    service_->send(ordinary());
    ASSERT_TRUE(waitUntil([&] { return transport_->callCount() == 1; }));
    settle(*service_);
    service_.reset();  // stops the timer
}

TEST_F(TelemetryServiceTest, CrashSinkQueuesAndFlushesTheCrashEvent) {
    service_ = makeService();
    CrashOccurredEvent crash;
    crash.crashType = "signal";
    crash.signal = "SIGSEGV";
    crash.reason = "secret reason";
    crash.stackTrace = "frame";
    TelemetryCrashEventSink sink(service_);
    EXPECT_TRUE(sink.sendAndFlush(crash));
    const auto calls = transport_->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].events, std::vector<std::string>{"crash_occurred"});
    EXPECT_FALSE(calls[0].body.at("events").at(0).at("props").contains("reason"));
    transport_->respond([](std::size_t, std::stop_token) { return status(503); });
    EXPECT_FALSE(sink.sendAndFlush(crash));
}

}  // namespace
}  // namespace tolvane
