#include "core/foundation/Observability.hpp"

#include "base/Error.hpp"
#include "base/Task.hpp"
#include "base/UUID.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tolvane {
namespace {

TEST(ObservabilityContextTest, RootAndChildContexts) {
    EXPECT_FALSE(Observability::currentOperationContext());
    const auto root = Observability::childOperationContext();
    EXPECT_EQ(root.workflowID, root.operationID);
    EXPECT_FALSE(root.parentOperationID);
    EXPECT_EQ(root.operationID.size(), 36u);
    EXPECT_EQ(root.operationID, UUID::fromString(root.operationID)->uuidString());  // upper case

    Observability::withOperationContext(root, [&] {
        EXPECT_EQ(Observability::currentOperationContext(), root);
        const auto child = Observability::childOperationContext();
        EXPECT_EQ(child.workflowID, root.workflowID);
        EXPECT_EQ(child.parentOperationID, root.operationID);
        EXPECT_NE(child.operationID, root.operationID);

        // Bindings nest, and the outer one is back afterwards, also after a throw.
        EXPECT_THROW(Observability::withOperationContext(child,
                                                         [&] {
                                                             EXPECT_EQ(Observability::currentOperationContext(), child);
                                                             throw std::runtime_error("boom");
                                                         }),
                     std::runtime_error);
        EXPECT_EQ(Observability::currentOperationContext(), root);
    });
    EXPECT_FALSE(Observability::currentOperationContext());
}

TEST(ObservabilityContextTest, ReenteringAnOperationNeverMakesItItsOwnParent) {
    const ObservabilityOperationContext outer("OUTER-OP", "WORKFLOW", std::nullopt);
    const ObservabilityOperationContext bound("BOUND-OP", "WORKFLOW", std::string("OUTER-OP"));
    Observability::withOperationContext(bound, [&] {
        const auto same = Observability::operationContext("BOUND-OP");
        EXPECT_EQ(same.workflowID, "WORKFLOW");
        EXPECT_EQ(same.parentOperationID, "OUTER-OP");
        const auto other = Observability::operationContext("OTHER-OP");
        EXPECT_EQ(other.parentOperationID, "BOUND-OP");
    });
    const auto unbound = Observability::operationContext("LONE-OP");
    EXPECT_EQ(unbound.workflowID, "LONE-OP");
    EXPECT_FALSE(unbound.parentOperationID);
}

TEST(ObservabilityContextTest, ContextIsCarriedIntoWorkOnOtherThreads) {
    const auto root = Observability::childOperationContext();
    std::optional<ObservabilityOperationContext> seenPlain;
    std::optional<ObservabilityOperationContext> seenCarried;
    Observability::withOperationContext(root, [&] {
        Task<void> plain([&] { seenPlain = Observability::currentOperationContext(); });
        plain.wait();
        Task<ObservabilityOperationContext> carried(
            Observability::propagatingOperationContext([&](std::stop_token) {
                seenCarried = Observability::currentOperationContext();
                return Observability::childOperationContext();
            }));
        const auto child = carried.wait();
        EXPECT_EQ(child.workflowID, root.workflowID);
        EXPECT_EQ(child.parentOperationID, root.operationID);
    });
    EXPECT_FALSE(seenPlain);
    // Work that takes no stop token is wrapped the same way.
    std::optional<ObservabilityOperationContext> seenNoToken;
    Observability::withOperationContext(root, [&] {
        Task<void> noToken(Observability::propagatingOperationContext(
            [&] { seenNoToken = Observability::currentOperationContext(); }));
        noToken.wait();
    });
    EXPECT_EQ(seenNoToken, root);
    EXPECT_EQ(seenCarried, root);
}

std::vector<std::uint32_t> gMasks;
void recordMask(std::uint32_t mask) { gMasks.push_back(mask); }

TEST(ObservabilityCaptureTest, RegistryKeepsOneEntryPerConsumer) {
    gMasks.clear();
    const auto previous = Observability::setCaptureConsumerMaskObserver(&recordMask);
    const std::string meeting = UUID().uuidString();
    const std::string dictationA = UUID().uuidString();
    const std::string dictationB = UUID().lowercasedString();

    Observability::beginCaptureCorrelation({meeting, ObservabilityCaptureConsumer::meeting});
    Observability::beginCaptureCorrelation({dictationA, ObservabilityCaptureConsumer::dictation});
    EXPECT_EQ(gMasks.back(), 3u);
    Observability::beginCaptureCorrelation({dictationB, ObservabilityCaptureConsumer::dictation});
    EXPECT_EQ(gMasks.back(), 3u);
    EXPECT_EQ(Observability::currentCaptureCorrelation()->workflowID, dictationB);

    const auto handedOn = gMasks.size();
    Observability::beginCaptureCorrelation({dictationB, ObservabilityCaptureConsumer::dictation});  // equal: nothing
    Observability::beginCaptureCorrelation({"not-a-uuid", ObservabilityCaptureConsumer::meeting});   // ignored
    Observability::endCaptureCorrelation(UUID().uuidString());                                       // not registered
    EXPECT_EQ(gMasks.size(), handedOn);

    Observability::endCaptureCorrelation(meeting);
    EXPECT_EQ(gMasks.back(), 1u);
    Observability::endCaptureCorrelation(dictationA);  // already replaced
    EXPECT_EQ(Observability::currentCaptureCorrelation()->workflowID, dictationB);
    Observability::endCaptureCorrelation(dictationB);
    EXPECT_EQ(gMasks.back(), 0u);
    EXPECT_FALSE(Observability::currentCaptureCorrelation());
    Observability::setCaptureConsumerMaskObserver(previous);
}

TEST(ObservabilityDiagnosticsTest, LinesGoToTheInstalledSinkOnly) {
    std::vector<std::string> lines;
    Observability::DiagnosticsSink previous = Observability::setDiagnosticsSink({});
    Observability::writeDiagnosticsLine("dropped");  // no sink: goes nowhere
    EXPECT_FALSE(Observability::setDiagnosticsSink([&lines](const std::string& line) { lines.push_back(line); }));
    Observability::writeDiagnosticsLine("first");
    // A sink may replace itself while it runs: it is called without the lock.
    EXPECT_TRUE(Observability::setDiagnosticsSink([&lines](const std::string& line) {
        lines.push_back(line);
        (void)Observability::setDiagnosticsSink([&lines](const std::string& later) { lines.push_back("+" + later); });
    }));
    Observability::writeDiagnosticsLine("second");
    Observability::writeDiagnosticsLine("third");
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "+third"}));
    Observability::setDiagnosticsSink(std::move(previous));
}

TEST(ObservabilityValuesTest, Buckets) {
    using Observability::fileSizeBucket;
    EXPECT_EQ(fileSizeBucket(999'999), "lt_1mb");
    EXPECT_EQ(fileSizeBucket(1'000'000), "1_10mb");
    EXPECT_EQ(fileSizeBucket(99'999'999), "10_100mb");
    EXPECT_EQ(fileSizeBucket(999'999'999), "100mb_1gb");
    EXPECT_EQ(fileSizeBucket(1'000'000'000), "gte_1gb");
    EXPECT_FALSE(fileSizeBucket(-1));
    EXPECT_FALSE(fileSizeBucket(std::nullopt));

    using Observability::textLengthBucket;
    EXPECT_EQ(textLengthBucket("  " + std::string(200, 'a') + "  "), "1_200");
    EXPECT_EQ(textLengthBucket(std::string(201, 'a')), "201_1000");
    EXPECT_EQ(textLengthBucket(std::string(5000, 'a')), "1001_5000");
    EXPECT_EQ(textLengthBucket(std::string(5001, 'a')), "gt_5000");
    EXPECT_EQ(textLengthBucket(" \n "), "none");
    EXPECT_EQ(textLengthBucket(std::nullopt), "none");
    // User-perceived characters: a flag of two scalars counts once.
    std::string flags;
    for (int i = 0; i < 201; ++i) flags += "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
    EXPECT_EQ(textLengthBucket(flags), "201_1000");
}

TEST(ObservabilityValuesTest, SanitisedBuildValues) {
    using Observability::sanitizedBuildNumber;
    using Observability::sanitizedGitCommit;
    EXPECT_EQ(sanitizedGitCommit(" ABCDEF1\n"), "abcdef1");
    EXPECT_EQ(sanitizedGitCommit("abcdef"), "unknown");
    EXPECT_EQ(sanitizedGitCommit(std::string(41, 'a')), "unknown");
    EXPECT_EQ(sanitizedGitCommit(std::string(40, 'A')), std::string(40, 'a'));
    EXPECT_EQ(sanitizedGitCommit("abcdefg"), "unknown");
    EXPECT_EQ(sanitizedBuildNumber(" 5.1.0-rc_2 "), "5.1.0-rc_2");
    EXPECT_EQ(sanitizedBuildNumber("build 7"), "unknown");
    EXPECT_EQ(sanitizedBuildNumber(""), "unknown");
    EXPECT_EQ(sanitizedBuildNumber(std::string(65, '1')), "unknown");
    EXPECT_EQ(sanitizedBuildNumber("b\xC3\xBCild"), "b\xC3\xBCild");
}

TEST(ObservabilityValuesTest, InputKindsWordsAndErrors) {
    using Observability::inputKind;
    EXPECT_EQ(inputKind(std::filesystem::path("/m/Clip.MP4")), ObservabilityInputKind::video);
    EXPECT_EQ(inputKind(std::filesystem::path("/m/talk.OpUs")), ObservabilityInputKind::audio);
    EXPECT_EQ(inputKind(std::filesystem::path("/m/notes.txt")), ObservabilityInputKind::unknown);
    EXPECT_FALSE(inputKind(std::filesystem::path("/m/README")));
    EXPECT_FALSE(inputKind(std::nullopt));
    EXPECT_EQ(Observability::mediaExtension(std::filesystem::path("/m/a.WAV")), "wav");

    EXPECT_EQ(Observability::wordCount("  one\ttwo  "), 2u);
    EXPECT_EQ(Observability::wordCount(" \n "), 0u);
    EXPECT_EQ(Observability::boolString(false), "false");
    EXPECT_EQ(Observability::errorType(CancellationError()), "CancellationError");
    EXPECT_EQ(Observability::errorType(std::runtime_error("x")), "unknown");
    EXPECT_EQ(fromRaw<ObservabilityOutcome>("cancelled"), ObservabilityOutcome::cancelled);
    EXPECT_FALSE(fromRaw<ObservabilityInputKind>("Video"));

    EXPECT_EQ(Observability::processSessionID(), Observability::processSessionID());
    EXPECT_EQ(Observability::processSessionID(), UUID::fromString(Observability::processSessionID())->lowercasedString());
    EXPECT_GE(Observability::durationSeconds(Date() + std::chrono::seconds(60)), 0.0);
}

}  // namespace
}  // namespace tolvane
