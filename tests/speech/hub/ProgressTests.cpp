#include "speech/hub/ProgressEmitter.hpp"
#include "speech/hub/ProgressReporter.hpp"

#include "base/Error.hpp"
#include "tests/support/WaitUntil.hpp"

#include <atomic>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace sonarith {
namespace {

struct Recorder {
    std::vector<DownloadProgress> reports;
    ProgressReporter reporter(double weight) {
        return ProgressReporter{[this](const DownloadProgress& p) { reports.push_back(p); }, weight};
    }
};

TEST(ProgressReporterTest, bytesOfOneFile) {
    Recorder recorder;
    const ProgressReporter reporter = recorder.reporter(0.8);
    reporter.liveBytesCallback(300, 1000, 2, 3)(200, 999);
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_DOUBLE_EQ(recorder.reports[0].fractionCompleted, 0.8 * 0.5);
    EXPECT_EQ(recorder.reports[0].phase, DownloadPhase::downloading(2, 3));

    reporter.liveBytesCallback(900, 1000, 2, 3)(500, 0);  // capped at 1
    EXPECT_DOUBLE_EQ(recorder.reports.back().fractionCompleted, 0.8);
    reporter.liveBytesCallback(0, 1000, 0, 0)(1, 0);  // no files: whole
    EXPECT_DOUBLE_EQ(recorder.reports.back().fractionCompleted, 0.8);

    const std::size_t before = recorder.reports.size();
    reporter.liveBytesCallback(0, 0, 0, 3)(100, 100);  // unknown total: nothing
    EXPECT_EQ(recorder.reports.size(), before);

    EXPECT_FALSE(ProgressReporter{}.liveBytesCallback(0, 10, 0, 1));
}

TEST(ConcurrentProgressTest, neverGoesDown) {
    Recorder recorder;
    ConcurrentProgress progress(recorder.reporter(0.5), 200, 2);
    auto file0 = progress.liveBytesCallback(0);
    auto file1 = progress.liveBytesCallback(1);
    file0(100, 100);
    file1(50, 100);
    EXPECT_DOUBLE_EQ(recorder.reports.back().fractionCompleted, 0.375);
    file1(10, 100);  // a retried transfer starts over
    EXPECT_DOUBLE_EQ(recorder.reports.back().fractionCompleted, 0.375);
    EXPECT_EQ(recorder.reports.back().phase, DownloadPhase::downloading(0, 2));

    progress.completeFile(0, 100);
    progress.completeFile(1, 100);
    EXPECT_DOUBLE_EQ(recorder.reports.back().fractionCompleted, 0.5);
    EXPECT_EQ(recorder.reports.back().phase, DownloadPhase::downloading(2, 2));
}

TEST(ConcurrentProgressTest, unknownTotalCountsFiles) {
    Recorder recorder;
    ConcurrentProgress progress(recorder.reporter(0.5), 0, 4);
    progress.liveBytesCallback(0)(1000, 0);
    EXPECT_TRUE(recorder.reports.empty());
    progress.completeFile(0, -5);  // negative sizes count as 0
    progress.completeFile(1, 0);
    ASSERT_EQ(recorder.reports.size(), 2u);
    EXPECT_DOUBLE_EQ(recorder.reports.back().fractionCompleted, 0.25);
}

TEST(ConcurrentProgressTest, concurrentCallbacksEndAtTheWholeWeight) {
    std::mutex mutex;
    double last = 0;
    bool decreased = false;
    ConcurrentProgress progress(ProgressReporter{[&](const DownloadProgress& p) {
                                                     // Called under the progress lock: reports arrive in order.
                                                     std::lock_guard guard(mutex);
                                                     decreased = decreased || p.fractionCompleted < last;
                                                     last = p.fractionCompleted;
                                                 },
                                                 1.0},
                                8000, 8);
    std::vector<std::thread> threads;
    for (int file = 0; file < 8; ++file) {
        threads.emplace_back([&progress, file] {
            auto callback = progress.liveBytesCallback(file);
            for (std::int64_t bytes = 0; bytes <= 1000; bytes += 100) {
                callback(bytes, 1000);
            }
            progress.completeFile(file, 1000);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(decreased);
    EXPECT_DOUBLE_EQ(last, 1.0);
}

std::vector<double> drain(ProgressStream& stream) {
    std::vector<double> values;
    while (auto value = stream.next()) {
        values.push_back(*value);
    }
    return values;
}

TEST(ProgressEmitterTest, sessionLifecycle) {
    ProgressEmitter emitter;
    emitter.report(0.5);  // no session: nothing
    emitter.finishSession();
    EXPECT_FALSE(emitter.isActive());

    auto stream = emitter.startSession();
    EXPECT_EQ(emitter.ensureSession(), stream);  // the same stream while it runs
    emitter.report(-0.5);
    emitter.report(0.25);
    emitter.report(1.7);
    emitter.finishSession();
    emitter.finishSession();  // second finish does nothing
    EXPECT_EQ(drain(*stream), (std::vector<double>{0.0, 0.0, 0.25, 1.0, 1.0}));

    auto next = emitter.startSession();
    EXPECT_NE(next, stream);
    emitter.report(0.5);
    emitter.failSession(std::make_exception_ptr(std::runtime_error("decode failed")));
    EXPECT_EQ(next->next(), 0.0);
    EXPECT_EQ(next->next(), 0.5);
    EXPECT_THROW(next->next(), std::runtime_error);
    EXPECT_FALSE(emitter.isActive());
}

TEST(ProgressEmitterTest, waitingConsumerSeesValuesAndCancellation) {
    ProgressEmitter emitter;
    auto stream = emitter.startSession();
    EXPECT_EQ(stream->next(), 0.0);
    std::vector<double> seen;
    std::atomic<bool> done = false;
    std::thread consumer([&] {
        seen = drain(*stream);
        done = true;
    });
    emitter.report(0.3);
    emitter.finishSession();
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return done.load(); }, std::chrono::seconds(10)));
    consumer.join();
    EXPECT_EQ(seen, (std::vector<double>{0.3, 1.0}));

    auto idle = emitter.startSession();
    EXPECT_EQ(idle->next(), 0.0);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(idle->next(stop.get_token()), tolvane::CancellationError);
}

}  // namespace
}  // namespace sonarith
