// The desktop clipboard through the session's tools: stand-in tools that
// record what they get, the failures, and a real xclip on an Xvfb server of
// the test's own.

#include "platform/desktop/Pasteboard.hpp"
#include "platform/desktop/PasteboardError.hpp"
#include "platform/desktop/SystemPasteboard.hpp"
#include "platform/process/ChildProcess.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/XvfbDisplay.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view noSessionSentence =
    "The clipboard is not available: no graphical session (DISPLAY or WAYLAND_DISPLAY) is set.";

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The description of the `PasteboardError` that `body` throws.
std::string pasteboardFailureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const PasteboardError& error) {
        return error.description();
    }
    return "(no error)";
}

class SystemPasteboardTests : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(bin());
        state.setEnv("DISPLAY", std::nullopt);
        state.setEnv("WAYLAND_DISPLAY", std::nullopt);
    }

    [[nodiscard]] fs::path bin() const { return state.root() / "bin"; }

    // A stand-in for `tool` first on the search path: it keeps its arguments
    // (one a line) and its standard input in files named after it, then runs `then`.
    void installTool(const std::string& tool, const std::string& then) {
        const fs::path script = bin() / tool;
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '"
                              << (state.root() / (tool + ".arguments")).string() << "'\ncat > '"
                              << (state.root() / (tool + ".input")).string() << "'\n" << then << "\n";
        fs::permissions(script, fs::perms::owner_all);
        state.setEnv("PATH", bin().string() + ":/usr/bin:/bin");
    }
    [[nodiscard]] std::string argumentsOf(const std::string& tool) const {
        return readAll(state.root() / (tool + ".arguments"));
    }
    [[nodiscard]] std::string inputOf(const std::string& tool) const {
        return readAll(state.root() / (tool + ".input"));
    }

    tolvane::testing::TempState state;
    SystemPasteboard pasteboard;
};

TEST_F(SystemPasteboardTests, WithoutAGraphicalSessionEveryOperationFails) {
    state.setEnv("DISPLAY", "");
    EXPECT_EQ(pasteboardFailureOf([&] { pasteboard.setString("x"); }), noSessionSentence);
    EXPECT_EQ(pasteboardFailureOf([&] { pasteboard.clearContents(); }), noSessionSentence);
    EXPECT_EQ(pasteboardFailureOf([&] { (void)pasteboard.string(); }), noSessionSentence);
}

TEST_F(SystemPasteboardTests, TheSessionsToolGetsTheTextOnItsStandardInputOnly) {
    const std::string text = "-o $(touch gotcha)\nline two \xE2\x80\x94 caf\xC3\xA9";
    struct Case {
        std::string name;
        std::optional<std::string> wayland;
        std::optional<std::string> display;
        std::string tool;
        std::string copyArguments;
        std::string clearArguments;
    };
    const std::vector<Case> cases{
        {"X11", std::nullopt, ":5", "xclip", "-selection\nclipboard\n-in\n", "-selection\nclipboard\n-in\n"},
        // Wayland wins when both are set.
        {"Wayland", "wayland-0", ":5", "wl-copy", "--type\ntext/plain;charset=utf-8\n", "--clear\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.setEnv("WAYLAND_DISPLAY", c.wayland);
        state.setEnv("DISPLAY", c.display);
        installTool(c.tool, "exit 0");
        pasteboard.setString(text);
        EXPECT_EQ(argumentsOf(c.tool), c.copyArguments);
        EXPECT_EQ(inputOf(c.tool), text);
        pasteboard.clearContents();
        EXPECT_EQ(argumentsOf(c.tool), c.clearArguments);
        EXPECT_EQ(inputOf(c.tool), "");
    }
    EXPECT_FALSE(fs::exists(fs::current_path() / "gotcha"));

    installTool("wl-paste", "printf 'pasted'");
    EXPECT_EQ(pasteboard.string(), "pasted");
    EXPECT_EQ(argumentsOf("wl-paste"), "--no-newline\n--type\ntext\n");
    installTool("wl-paste", "echo 'Nothing is copied' >&2; exit 1");
    EXPECT_EQ(pasteboard.string(), std::nullopt);
}

TEST_F(SystemPasteboardTests, AMissingOrFailingToolIsTheError) {
    state.setEnv("DISPLAY", ":5");
    state.setEnv("PATH", bin().string());
    EXPECT_EQ(pasteboardFailureOf([&] { pasteboard.setString("x"); }),
              "The clipboard is not available: xclip is not installed (Debian package xclip).");
    state.setEnv("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_EQ(pasteboardFailureOf([&] { (void)pasteboard.string(); }),
              "The clipboard is not available: wl-paste is not installed (Debian package wl-clipboard).");

    state.setEnv("WAYLAND_DISPLAY", std::nullopt);
    installTool("xclip", "echo 'Error: Can'\"'\"'t open display: :5' >&2; exit 1");
    EXPECT_EQ(pasteboardFailureOf([&] { pasteboard.setString("x"); }),
              "The clipboard is not available: xclip exited with status 1: Error: Can't open display: :5");
    installTool("xclip", "kill -9 $$");
    EXPECT_EQ(pasteboardFailureOf([&] { pasteboard.setString("x"); }),
              "The clipboard is not available: xclip was ended by signal 9.");
}

TEST_F(SystemPasteboardTests, TheTextGoesRoundTheClipboardOfARealXServer) {
    if (!findExecutable("xclip", currentSearchPath())) GTEST_SKIP() << "xclip is not installed (scripts/install-deps)";
    const tolvane::testing::XvfbDisplay display;
    if (display.name().empty()) GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps)";
    state.setEnv("DISPLAY", display.name());

    // xclip goes on serving the text after it returns; the copy does not wait for that.
    pasteboard.setString("hello kube");
    ProcessConfiguration paste;
    paste.executable = *findExecutable("xclip", currentSearchPath());
    paste.arguments = {"-o", "-selection", "clipboard"};
    paste.standardOutput = ProcessOutput::capture();
    RunOptions withinTenSeconds;
    withinTenSeconds.timeLimit = std::chrono::seconds(10);
    const ProcessResult pasted = runProcess(paste, withinTenSeconds);
    EXPECT_TRUE(pasted.succeeded());
    EXPECT_EQ(pasted.standardOutput, "hello kube");
    EXPECT_EQ(pasteboard.string(), "hello kube");

    pasteboard.clearContents();
    EXPECT_EQ(pasteboard.string().value_or(""), "");
}

}  // namespace
}  // namespace platform
