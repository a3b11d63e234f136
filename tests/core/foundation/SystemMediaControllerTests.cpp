#include "core/foundation/Observability.hpp"
#include "core/foundation/SystemMediaController.hpp"
#include "base/UUID.hpp"

#include "platform/fs/FileSystem.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tolvane {
namespace {

struct Recorder {
    std::vector<std::optional<SystemMediaSnapshot>> snapshots;  // answered in turn
    std::vector<std::int32_t> commands;
    bool accept = true;
    std::vector<std::string> diagnostics;

    SystemMediaController controller() {
        return SystemMediaController(
            [this](std::stop_token) {
                auto next = snapshots.front();
                snapshots.erase(snapshots.begin());
                return next;
            },
            [this](std::int32_t command) {
                commands.push_back(command);
                return accept;
            },
            [this](std::string_view text) { diagnostics.emplace_back(text); });
    }
};

SystemMediaSnapshot playing(std::optional<std::int32_t> pid, std::optional<std::string> bundle) {
    return SystemMediaSnapshot{true, pid, std::move(bundle)};
}

TEST(SystemMediaControllerTest, PauseOutcomes) {
    struct Case {
        std::optional<SystemMediaSnapshot> snapshot;
        bool accept;
        bool paused;
        std::string diagnostics;
    };
    const Case cases[] = {
        {std::nullopt, true, false, "media_pause_skipped reason=snapshot_unavailable"},
        {SystemMediaSnapshot{false, 9, "spotify"}, true, false, "media_pause_skipped reason=no_playing_session"},
        {playing(std::nullopt, std::nullopt), true, false, "media_pause_skipped reason=session_identity_unavailable"},
        {playing(412, std::nullopt), false, false, "media_pause_failed bucket=send_command_failed"},
        {playing(412, std::nullopt), true, true, "media_pause_sent"},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        recorder.snapshots = {c.snapshot};
        recorder.accept = c.accept;
        auto controller = recorder.controller();
        const auto token = controller.pauseIfPlaying();
        EXPECT_EQ(token.has_value(), c.paused) << c.diagnostics;
        ASSERT_EQ(recorder.diagnostics.size(), 1u);
        EXPECT_EQ(recorder.diagnostics[0].rfind(c.diagnostics + " snapshot_ms=", 0), 0u) << recorder.diagnostics[0];
        if (token) {
            EXPECT_EQ(token->processIdentifier, 412);
            EXPECT_FALSE(token->bundleIdentifier);
            EXPECT_EQ(recorder.commands, std::vector<std::int32_t>{mediaCommandPause});
        }
    }
}

TEST(SystemMediaControllerTest, ResumeOnlyTheSessionThatWasPaused) {
    const MediaPauseToken token{UUID(), 412, std::string("spotify")};
    struct Case {
        std::optional<SystemMediaSnapshot> snapshot;
        std::string diagnostics;
        bool sent;
    };
    const Case cases[] = {
        {std::nullopt, "media_resume_skipped reason=snapshot_unavailable", false},
        {playing(412, "spotify"), "media_resume_skipped reason=already_playing", false},
        {SystemMediaSnapshot{false, 412, "vlc"}, "media_resume_skipped reason=now_playing_changed", false},
        {SystemMediaSnapshot{false, 77, "spotify"}, "media_resume_skipped reason=now_playing_changed", false},
        {SystemMediaSnapshot{false, 412, "spotify"}, "media_resume_sent", true},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        recorder.snapshots = {c.snapshot};
        recorder.controller().resume(token);
        EXPECT_EQ(recorder.diagnostics, std::vector<std::string>{c.diagnostics});
        EXPECT_EQ(recorder.commands.size(), c.sent ? 1u : 0u) << c.diagnostics;
    }
}

TEST(SystemMediaControllerTest, TokenMatching) {
    const MediaPauseToken bundleOnly{UUID(), std::nullopt, std::string("spotify")};
    EXPECT_TRUE((SystemMediaSnapshot{false, 5, "spotify"}).matches(bundleOnly));
    EXPECT_FALSE((SystemMediaSnapshot{false, 5, std::nullopt}).matches(bundleOnly));
    const MediaPauseToken pidOnly{UUID(), 5, std::nullopt};
    EXPECT_TRUE((SystemMediaSnapshot{false, 5, "anything"}).matches(pidOnly));
    EXPECT_FALSE((SystemMediaSnapshot{false, 6, std::nullopt}).matches(pidOnly));
    EXPECT_FALSE((SystemMediaSnapshot{false, 5, "x"}).matches(MediaPauseToken{UUID(), std::nullopt, std::nullopt}));
}

TEST(NowPlayingSnapshotReaderTest, Decoding) {
    using NowPlayingSnapshotReader::decode;
    EXPECT_EQ(decode(R"({"playing":true,"processIdentifier":412})"), playing(412, std::nullopt));
    EXPECT_EQ(decode(R"({"playbackRate":0.5})")->isPlaying, true);
    EXPECT_EQ(decode(R"({"playbackRate":0.01})")->isPlaying, false);
    EXPECT_EQ(decode(R"({"available":true,"status":"Playing","bundleIdentifier":"spotify"})"),
              playing(std::nullopt, "spotify"));
    EXPECT_EQ(decode(R"({"playing":true,"processIdentifier":0,"bundleIdentifier":""})"),
              playing(std::nullopt, std::nullopt));
    EXPECT_EQ(decode(R"({"playing":false,"processIdentifier":-3})"), (SystemMediaSnapshot{}));
    EXPECT_FALSE(decode(R"({"available":false,"playing":true})"));
    EXPECT_FALSE(decode("not json"));
    EXPECT_FALSE(decode(""));
}

TEST(NowPlayingSnapshotReaderTest, HelperWithoutPlayersGivesNoSnapshot) {
    testing::TempState state;
    // A private bus address that does not exist: the helper cannot reach a player.
    state.setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (state.root() / "no-bus").string());
    EXPECT_FALSE(NowPlayingSnapshotReader::snapshot(std::chrono::seconds(10)));
    MediaCommandSender sender;
    EXPECT_FALSE(sender.send(mediaCommandPause));
}

TEST(NowPlayingSnapshotReaderTest, MissingHelperFailsEveryCommand) {
    testing::TempState state;
    MediaCommandSender sender(state.root() / "no-such-helper");
    EXPECT_FALSE(sender.send(mediaCommandPause));
    EXPECT_FALSE(sender.send(mediaCommandPlay));
}

}  // namespace
}  // namespace tolvane
