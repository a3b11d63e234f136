#include "core/llm/LLMError.hpp"
#include "core/llm/LocalCLILLMClient.hpp"

#include "base/BackgroundTasks.hpp"

#include "tests/support/TempState.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

namespace tolvane {
namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class LocalCLILLMClientTests : public ::testing::Test {
protected:
    void SetUp() override { state.setEnv("SHELL", "/bin/sh"); }
    void TearDown() override {
        EXPECT_TRUE(testing::waitUntil([] { return BackgroundTasks::shared().runningCount() == 0; }));
    }

    // A fake tool: records its arguments and standard input, then runs `body`.
    LLMExecutionContext tool(const std::string& body, double timeoutSeconds = 30) {
        const auto script = state.root() / "tool.sh";
        std::ofstream(script) << "#!/bin/sh\n"
                              << "printf '%s\\n' \"$@\" > '" << argvFile().string() << "'\n"
                              << "cat > '" << stdinFile().string() << "'\n"
                              << body << "\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        return {LLMProviderConfig::localCLI(), LocalCLIConfig{"'" + script.string() + "' --print", timeoutSeconds}};
    }
    std::filesystem::path argvFile() const { return state.root() / "argv.txt"; }
    std::filesystem::path stdinFile() const { return state.root() / "stdin.txt"; }

    std::exception_ptr failureOf(const LLMExecutionContext& context) {
        try {
            (void)client.chatCompletion(messages, context, {}, {});
        } catch (...) {
            return std::current_exception();
        }
        ADD_FAILURE() << "the call succeeded";
        return nullptr;
    }

    testing::TempState state;
    std::shared_ptr<LocalCLIExecutor> executor =
        std::make_shared<LocalCLIExecutor>(LocalCLIExecutorOptions{.environmentOverrides = {}, .killGracePeriod = std::chrono::milliseconds(500)});
    LocalCLILLMClient client{executor};
    std::vector<ChatMessage> messages{{ChatMessage::Role::system, "Be brief.", std::nullopt},
                                      {ChatMessage::Role::user, "secret prompt; rm -rf $HOME", std::nullopt}};
};

std::string descriptionOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        return failure.description();
    }
}

TEST_F(LocalCLILLMClientTests, ThePromptGoesToStandardInputOnly) {
    const auto context = tool("echo '  the answer  '");
    EXPECT_EQ(executor->commandLine(*context.localCLIConfig),
              (std::vector<std::string>{"/bin/sh", "-l", "-c", context.localCLIConfig->commandTemplate}));
    const auto response = client.chatCompletion(messages, context, {}, {});
    EXPECT_EQ(response.content, "the answer");
    EXPECT_EQ(response.model, "cli");
    EXPECT_EQ(readFile(stdinFile()), "Be brief.\n\nsecret prompt; rm -rf $HOME");
    EXPECT_EQ(readFile(argvFile()), "--print\n");
    EXPECT_TRUE(std::filesystem::exists(state.home()));  // the prompt ran nowhere
}

TEST_F(LocalCLILLMClientTests, FailuresOfTheCommandBecomeCLIErrors) {
    auto error = failureOf(tool("echo partial; echo 'model not found' >&2; exit 3"));
    EXPECT_EQ(error ? descriptionOf(error) : "", "The CLI command exited with status 3: model not found");

    // Only the last 4 KiB of a long standard error are quoted.
    error = failureOf(tool("head -c 10000 /dev/zero | tr '\\0' 'e' >&2; echo END >&2; exit 1"));
    const std::string text = descriptionOf(error);
    EXPECT_TRUE(text.ends_with("eeeeEND")) << text;
    EXPECT_LE(text.size(), std::string("The CLI command exited with status 1: ").size() + 4096);

    error = failureOf(tool("printf '  \\n'"));
    EXPECT_EQ(descriptionOf(error), "The CLI command returned no output.");

    try {
        (void)client.chatCompletion(messages, {LLMProviderConfig::localCLI(), std::nullopt}, {}, {});
        ADD_FAILURE();
    } catch (const LLMError& failure) {
        EXPECT_EQ(failure.kind(), LLMError::Kind::notConfigured);
    }
}

TEST_F(LocalCLILLMClientTests, ACommandPastItsLimitIsKilledAndReaped) {
    const auto pidFile = state.root() / "pid.txt";
    // The limit leaves a loaded machine time to start the tool before it ends it.
    const auto context = tool("echo $$ > '" + pidFile.string() + "'; trap '' TERM; exec sleep 30", 3.0);
    // The shell runs the tool as its child rather than replacing itself.
    auto shellContext = context;
    shellContext.localCLIConfig->commandTemplate += "; true";
    const auto started = std::chrono::steady_clock::now();
    const auto error = failureOf(shellContext);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    try {
        std::rethrow_exception(error);
    } catch (const LLMError& failure) {
        EXPECT_EQ(failure.kind(), LLMError::Kind::requestTimedOut);
    }
    // The tool ignores SIGTERM and is not the shell itself: it goes with the
    // shell's process group and is reaped (by its new parent), so no process,
    // not even a zombie, keeps its id.
    const pid_t pid = std::stoi(readFile(pidFile));
    EXPECT_TRUE(testing::waitUntil([pid] { return ::kill(pid, 0) == -1 && errno == ESRCH; }));
}

TEST_F(LocalCLILLMClientTests, StreamingGivesTheOutputThenACompletion) {
    const auto context = tool("printf 'one '; sleep 0.1; printf 'two'");
    auto stream = client.chatCompletionDetailedStream(messages, context, {});
    std::string text;
    std::vector<LLMStreamTerminal> terminals;
    while (auto event = stream.next()) {
        if (event->isText()) {
            EXPECT_TRUE(terminals.empty());
            text += *event->textPiece();
        } else {
            terminals.push_back(*event->terminal());
        }
    }
    EXPECT_EQ(text, "one two");
    ASSERT_EQ(terminals.size(), 1U);
    EXPECT_EQ(terminals.front().provider, "localCLI");
    EXPECT_EQ(terminals.front().model, "cli");

    auto failing = client.chatCompletionDetailedStream(messages, tool("exit 2"), {});
    EXPECT_THROW(while (failing.next()) {}, LLMError);
}

TEST_F(LocalCLILLMClientTests, TheConnectionTestRunsTheCommandWithHi) {
    client.testConnection(tool("echo ok"), {});
    EXPECT_EQ(readFile(stdinFile()), "Hi");
    EXPECT_THROW(client.testConnection(tool("true"), {}), LLMError);
    EXPECT_THROW(client.testConnection({LLMProviderConfig::localCLI(), std::nullopt}, {}), LLMError);
}

}  // namespace
}  // namespace tolvane
