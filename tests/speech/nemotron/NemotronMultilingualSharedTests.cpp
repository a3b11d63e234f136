#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/log/LogSinks.hpp"
#include "speech/core/ASRError.hpp"
#include "tests/speech/nemotron/NemotronMultilingualTestSupport.hpp"

namespace sonarith {
namespace {

using namespace sonarith::testing;
using Manager = StreamingNemotronMultilingualAsrManager;
using testmodels::NemotronMultilingualFolderOptions;

class MultilingualSharedTests : public MultilingualDecodingTest {
protected:
    fs::path smallFolder(const std::string& name, const NemotronMultilingualFolderOptions& options) const {
        const fs::path path = state_.root() / "small" / name;
        testmodels::writeNemotronMultilingualFolder(path, options);
        return path;
    }
    static std::string preloadError(const fs::path& folder) {
        try {
            (void)Manager::preloadShared(folder);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }
    static bool logged(const platform::ScopedLogCapture& log, const std::string& message) {
        for (const auto& record : log.records()) {
            if (record.message == message) return true;
        }
        return false;
    }
};

TEST_F(MultilingualSharedTests, ThePreloadChecksTheFolderForADecodingPath) {
    const fs::path noMetadata = smallFolder("no-metadata", {.writeMetadata = false});
    EXPECT_EQ(preloadError(noMetadata),
              "ASR processing failed: metadata.json not found at " + (noMetadata / "metadata.json").string() + ".");

    platform::ScopedLogCapture log;
    const SharedNemotronMultilingualModels lean = Manager::preloadShared(
        smallFolder("lean", {.bundles = {"decoder_joint_argmax", "decoder_joint_noencproj", "decoder_joint"}}));
    EXPECT_NE(lean.decoderJointArgmax, nullptr);
    EXPECT_EQ(lean.decoderJointNoEncProj, nullptr);
    EXPECT_EQ(lean.decoderJoint, nullptr);
    EXPECT_TRUE(logged(log, "Lean B1 ship: bare decoder/joint omitted; using fused decode path only."));
    EXPECT_TRUE(logged(log, "Loaded shared decoder_joint_argmax.mlmodelc"));

    const fs::path decoderOnly = smallFolder("decoder-only", {.bundles = {"decoder"}});
    EXPECT_EQ(preloadError(decoderOnly), "ASR processing failed: No decode path in " + decoderOnly.string() +
                                             ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + "
                                             "joint.mlmodelc.");
    EXPECT_EQ(preloadError(smallFolder("batched", {.bundles = {"decoder_joint", "joint_noencproj_batched"}})),
              "ASR processing failed: Smart-spec asset joint_noencproj_batched present but bare decoder/joint "
              "missing \u2014 K=4 needs both. Either add them or remove the smart-spec asset.");
    EXPECT_NE(preloadError(smallFolder("corrupt", {.bundles = {"decoder", "joint"}, .corrupt = {"joint"}})), "");
}

TEST_F(MultilingualSharedTests, AttachingBindsTheSessionToTheSetAndNothingEarlier) {
    const SharedNemotronMultilingualModels batched = Manager::preloadShared(
        smallFolder("k4", {.bundles = {"decoder", "joint", "joint_noencproj_batched"}}));
    const SharedNemotronMultilingualModels stateful =
        Manager::preloadShared(smallFolder("stateful", {.statefulEncoder = true}));
    EXPECT_TRUE(stateful.encoderIsStateful);

    Manager session;
    session.setPromptId(5);
    session.setCustomVocabulary({CustomVocabularyTerm("Kubernetes")});
    session.loadFromShared(stateful);
    EXPECT_NE(session.sessionState().encoderState, nullptr);
    session.loadFromShared(batched);
    const Manager::SessionState state = session.sessionState();
    EXPECT_EQ(state.encoderState, nullptr);
    EXPECT_EQ(state.jointNoEncProjBatchedK, 4);
    EXPECT_EQ(state.encoder, batched.encoder);
    EXPECT_EQ(session.promptId(), 101);
    EXPECT_EQ(state.modelDirectory, std::nullopt);
    EXPECT_FALSE(state.hasVocabularyBias);
    EXPECT_TRUE(state.hasTokenizer);
}

TEST_F(MultilingualSharedTests, TwoSessionsOnOneSetDecodeTheirOwnAudioAtOnce) {
    const SharedNemotronMultilingualModels shared = Manager::preloadShared(bandFolder("band"));
    Manager first;
    Manager second;
    first.loadFromShared(shared);
    second.loadFromShared(shared);
    BandCodedSpeech one;
    one.say("hello", 0.40).say("world", 1.60).say("this", 2.50);
    BandCodedSpeech two;
    two.say("quick", 0.50).say("brown", 1.30).say("fox", 2.90);
    std::string firstText;
    std::string secondText;
    std::thread other([&] {
        (void)second.process(two.render(3 * kChunk1120));
        secondText = second.finish();
    });
    (void)first.process(one.render(3 * kChunk1120));
    firstText = first.finish();
    other.join();
    EXPECT_EQ(firstText, "hello world this");
    EXPECT_EQ(secondText, "quick brown fox");
}

}  // namespace
}  // namespace sonarith
