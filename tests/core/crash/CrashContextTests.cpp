#include "core/crash/CrashAudioContext.hpp"
#include "core/crash/TLVCrashContext.hpp"
#include "core/crash/TLVCrashInternal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tlv_internal;
using tolvane::CrashAudioContext;

namespace {

std::string copyContext(std::size_t length = 8192) {
    std::string buffer(length, '\0');
    buffer.resize(TLVCopyCrashContext(buffer.data(), buffer.size()));
    return buffer;
}

std::vector<std::string> breadcrumbLines(const std::string& block) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < block.size()) {
        const auto end = block.find('\n', start);
        const auto line = block.substr(start, end - start);
        if (line.starts_with("breadcrumb: ")) {
            lines.push_back(line.substr(12));
        }
        start = end == std::string::npos ? block.size() : end + 1;
    }
    return lines;
}

std::string valueOf(const std::string& block, const std::string& key) {
    const auto at = block.find(key + ": ");
    if (at == std::string::npos) {
        return "<absent>";
    }
    const auto begin = at + key.size() + 2;
    return block.substr(begin, block.find('\n', begin) - begin);
}

}  // namespace

TEST(CrashAudioContextTest, PacksTheDocumentedExamples) {
    CrashAudioContext::Record workflow;
    workflow.kind = CrashAudioContext::Kind::workflowChange;
    workflow.registeredConsumers = CrashAudioContext::dictationConsumer;
    EXPECT_EQ(workflow.packed(), 0x100006U);

    CrashAudioContext::Record attempt;
    attempt.kind = CrashAudioContext::Kind::attempt;
    attempt.transport = CrashAudioContext::Transport::builtIn;
    attempt.attempt = 7;
    EXPECT_EQ(attempt.packed(), 0x700000802U);

    CrashAudioContext::Record phase = attempt;
    phase.kind = CrashAudioContext::Kind::phase;
    phase.phase = CrashAudioContext::Phase::startEngine;
    EXPECT_EQ(phase.packed(), 0x700000941U);

    for (const auto& record : {workflow, attempt, phase}) {
        EXPECT_EQ(CrashAudioContext::Record::fromPacked(record.packed()), record);
    }

    CrashAudioContext::Record everything;
    everything.kind = CrashAudioContext::Kind::teardown;
    everything.operation = CrashAudioContext::Operation::stop;
    everything.phase = CrashAudioContext::Phase::replaceEngine;
    everything.transport = CrashAudioContext::Transport::aggregateUnknown;
    everything.outcome = CrashAudioContext::Outcome::cancelled;
    everything.reason = CrashAudioContext::Reason::routeChange;
    everything.attempt = 0xFFFFFFFF;
    EXPECT_EQ(CrashAudioContext::Record::fromPacked(everything.packed()), everything);
}

TEST(CrashAudioContextTest, RejectsValuesThatBreakThePackingRules) {
    struct Case {
        const char* label;
        std::uint64_t packed;
    };
    const Case cases[] = {
        {"workflow change with an attempt", 0x100000006ULL},
        {"attempt record with attempt 0", 0x802ULL},
        {"bit 16 set", 0x700010802ULL},
        {"phase 19", 0x700000000ULL | 2 | (19ULL << 5)},
        {"transport 15", 0x700000000ULL | 2 | (15ULL << 10)},
        {"kind 0", 0x700000000ULL},
        {"kind 7", 0x700000007ULL},
        {"reserved bit 22", 0x700400802ULL},
        {"consumer bits on an attempt record", 0x700100802ULL},
        {"mask above 3 packed by a workflow change", 0x400006ULL},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(CrashAudioContext::Record::fromPacked(c.packed)) << c.label;
    }
}

TEST(CrashAudioContextTest, MapsLabelsAndTriggers) {
    using T = CrashAudioContext::Transport;
    using R = CrashAudioContext::Reason;
    EXPECT_EQ(CrashAudioContext::transportFromLabel("built-in"), T::builtIn);
    EXPECT_EQ(CrashAudioContext::transportFromLabel("aggregate-bluetooth-le"), T::aggregateBluetoothLE);
    EXPECT_EQ(CrashAudioContext::transportFromLabel("virtual"), T::virtual_);
    EXPECT_EQ(CrashAudioContext::transportFromLabel("Built-In"), T::unknown);
    EXPECT_EQ(CrashAudioContext::reasonFromTrigger("route_change"), R::routeChange);
    EXPECT_EQ(CrashAudioContext::reasonFromTrigger("failed_attempt"), R::none);
    EXPECT_EQ(CrashAudioContext::reasonFromTrigger(""), R::none);
}

TEST(CrashContextTest, RegisteredConsumersAreStoredAndRecorded) {
    CrashAudioContext::setRegisteredConsumers(2);
    EXPECT_EQ(g_registered_consumers.load(), 2U);
    auto lines = breadcrumbLines(copyContext());
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().ends_with(",0x200006")) << lines.back();
    EXPECT_EQ(valueOf(copyContext(), "crash_registered_consumers"), "2");

    CrashAudioContext::setRegisteredConsumers(7);
    EXPECT_EQ(g_registered_consumers.load(), 3U);
    EXPECT_TRUE(breadcrumbLines(copyContext()).back().ends_with(",0x300006"));

    TLVSetCrashRegisteredConsumers(5);
    EXPECT_EQ(g_registered_consumers.load(), 0U);
    EXPECT_EQ(valueOf(copyContext(), "crash_registered_consumers"), "0");
}

TEST(CrashContextTest, RingKeepsTheLast32InOrder) {
    const std::uint64_t start = g_breadcrumb_sequence.load();
    for (std::uint64_t i = 1; i <= 33; ++i) {
        EXPECT_EQ(TLVRecordCrashBreadcrumb(0x100006), 0x100006U);
    }
    const std::uint64_t end = g_breadcrumb_sequence.load();
    ASSERT_EQ(end, start + 33);
    const auto lines = breadcrumbLines(copyContext());
    ASSERT_EQ(lines.size(), 32U);
    EXPECT_EQ(lines.front(), std::to_string(end - 31) + ",0x100006");
    EXPECT_EQ(lines.back(), std::to_string(end) + ",0x100006");
    // The newest lives in slot (sequence - 1) mod 32.
    EXPECT_EQ(g_breadcrumbs[(end - 1) % 32].sequence.load(), end);
}

TEST(CrashContextTest, BusyWriterDropsAndMarksTheCopyIncomplete) {
    const auto dropped = g_breadcrumb_dropped.load();
    const auto sequence = g_breadcrumb_sequence.load();
    g_breadcrumb_writer.store(1);
    TLVRecordCrashBreadcrumb(0x100006);
    EXPECT_EQ(g_breadcrumb_dropped.load(), dropped + 1);
    EXPECT_EQ(g_breadcrumb_sequence.load(), sequence);
    EXPECT_EQ(valueOf(copyContext(), "crash_breadcrumbs_incomplete"), "1");
    g_breadcrumb_writer.store(0);

    // A torn slot (sequence cleared mid-write) counts as incomplete too.
    TLVRecordCrashBreadcrumb(0x100006);
    auto& newest = g_breadcrumbs[(g_breadcrumb_sequence.load() - 1) % 32];
    const auto kept = newest.sequence.load();
    newest.sequence.store(0);
    EXPECT_EQ(valueOf(copyContext(), "crash_breadcrumbs_incomplete"), "1");
    newest.sequence.store(kept);
    EXPECT_EQ(valueOf(copyContext(), "crash_breadcrumbs_incomplete"), "0");
}

TEST(CrashContextTest, CountersAtTheirLimits) {
    const auto dropped = g_breadcrumb_dropped.load();
    g_breadcrumb_dropped.store(4294967295ULL + 10);
    EXPECT_EQ(valueOf(copyContext(), "crash_breadcrumbs_dropped"), "4294967295");
    g_breadcrumb_dropped.store(dropped);

    // An exhausted sequence accepts nothing more.
    const auto sequence = g_breadcrumb_sequence.load();
    g_breadcrumb_sequence.store(9223372036854775807ULL);
    TLVRecordCrashBreadcrumb(0x100006);
    EXPECT_EQ(g_breadcrumb_sequence.load(), 9223372036854775807ULL);
    EXPECT_EQ(g_breadcrumb_dropped.load(), dropped + 1);
    g_breadcrumb_sequence.store(sequence);
    g_breadcrumb_dropped.store(dropped);
    EXPECT_EQ(g_breadcrumb_writer.load(), 0U);

    const auto counter = g_attempt_counter.load();
    g_attempt_counter.store(4294967294ULL);
    EXPECT_EQ(TLVNextCrashAttempt(), 4294967295ULL);
    EXPECT_EQ(TLVNextCrashAttempt(), 0U);
    EXPECT_EQ(g_attempts_exhausted.load(), 1U);
    g_attempt_counter.store(0);
    EXPECT_EQ(TLVNextCrashAttempt(), 0U) << "exhaustion lasts for the process";
    g_attempts_exhausted.store(0);
    g_attempt_counter.store(counter);
    EXPECT_EQ(TLVNextCrashAttempt(), counter + 1);
}

TEST(CrashContextTest, CopyIsCutAtTheBufferEnd) {
    const std::string full = copyContext();
    ASSERT_TRUE(full.starts_with("crash_context_version: 1\ncrash_registered_consumers: ") ||
                full.find("\ncrash_context_version: 1\n") != std::string::npos);
    for (const std::size_t length : {std::size_t{1}, std::size_t{10}, full.size() - 3, full.size()}) {
        std::string buffer(length + 8, '#');
        const std::size_t written = TLVCopyCrashContext(buffer.data(), length);
        EXPECT_EQ(written, std::min(length, full.size()));
        EXPECT_EQ(buffer.substr(0, written), full.substr(0, written));
        EXPECT_EQ(buffer[length], '#') << "nothing written past the length";
    }
    EXPECT_EQ(TLVCopyCrashContext(nullptr, 100), 0U);
    char one = '#';
    EXPECT_EQ(TLVCopyCrashContext(&one, 0), 0U);
    EXPECT_EQ(one, '#');
}

TEST(CrashContextTest, HexFormattingClipsAtCapacity) {
    char buffer[8] = {};
    EXPECT_EQ(tlv_append_hex_u64(buffer, sizeof buffer, 0, 0), 1U);
    EXPECT_EQ(std::string(buffer, 1), "0");
    EXPECT_EQ(tlv_append_hex_u64(buffer, sizeof buffer, 2, 0xABCDEF1234ULL), 8U);
    EXPECT_EQ(std::string(buffer + 2, 6), "abcdef");
}
