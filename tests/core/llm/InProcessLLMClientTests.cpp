#include "core/llm/InProcessLLMClient.hpp"
#include "core/llm/LLMError.hpp"

#include "base/Error.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = InProcessLLMClient::Clock;
using testing::waitUntil;

// A runtime that records what it is asked, answers "<n>:<user text size>",
// and can hold a generation open until released or stopped.
class FakeRuntime final : public LocalLLMRuntime {
public:
    bool available = true;
    bool holdUntilStopped = false;

    [[nodiscard]] bool isAvailable() const override { return available; }
    void load(const fs::path& directory, std::stop_token) override {
        std::lock_guard lock(mutex);
        events.push_back("load " + directory.string());
    }
    void unload() override {
        std::lock_guard lock(mutex);
        events.push_back("unload");
    }
    LocalLLMGeneration generate(const std::vector<ChatMessage>& messages, const ChatCompletionOptions&,
                                const std::function<void(std::string_view)>& onText, std::stop_token stop) override {
        const int now = ++running;
        maxRunning = std::max(maxRunning.load(), now);
        {
            std::lock_guard lock(mutex);
            prompts.push_back(messages);
        }
        if (holdUntilStopped) {
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock lock(m);
            (void)cv.wait(lock, stop, [] { return false; });
        } else {
            std::this_thread::sleep_for(5ms);
        }
        --running;
        const std::string answer = "a" + std::to_string(messages.back().content.size());
        onText(answer);
        return {answer, "stop", LLMUsage{10, 2, 12}};
    }

    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::vector<ChatMessage>> prompts;
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
};

struct ManualTime {
    std::atomic<Clock::rep> ticks{0};
    InProcessLLMClient::Now now() {
        return [this] { return Clock::time_point(Clock::duration(ticks.load())); };
    }
    void advance(Clock::duration by) { ticks += by.count(); }
};

LLMExecutionContext contextFor(std::string model = "local-model") {
    LLMExecutionContext context;
    context.providerConfig.id = LLMProviderID::inProcessLocal;
    context.providerConfig.modelName = std::move(model);
    return context;
}

std::vector<ChatMessage> chat(std::string user) {
    return {{ChatMessage::Role::system, "Be brief.", std::nullopt}, {ChatMessage::Role::user, std::move(user), std::nullopt}};
}

class InProcessLLMClientTests : public ::testing::Test {
protected:
    std::unique_ptr<InProcessLLMClient> makeClient(std::chrono::milliseconds idle = 300s,
                                                   std::chrono::milliseconds smoke = 15s) {
        return std::make_unique<InProcessLLMClient>(InProcessLLMClient::Configuration{
            .runtime = runtime,
            .modelDirectoryResolver =
                [](const LLMProviderConfig& config) { return fs::path("/models") / config.modelName; },
            .idleUnloadDelay = idle,
            .smokeTestTimeout = smoke,
            .now = time.now()});
    }

    std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();
    ManualTime time;
};

TEST_F(InProcessLLMClientTests, AnUnavailableRuntimeFailsEveryCallWithTheBuildMessage) {
    InProcessLLMClient client({.runtime = std::make_shared<UnavailableLocalLLMRuntime>(),
                               .modelDirectoryResolver = [](const LLMProviderConfig&) -> fs::path {
                                   throw LLMError::modelNotFound("none");
                               }});
    const auto expectBuildMessage = [](const auto& call) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const LLMError& error) {
            EXPECT_EQ(error.kind(), LLMError::Kind::providerError);
            EXPECT_EQ(error.message(), "The in-process local model runtime is not part of this build.");
        }
    };
    expectBuildMessage([&] { (void)client.chatCompletion(chat("hi"), contextFor(), {}, {}); });
    expectBuildMessage([&] { client.testConnection(contextFor(), {}); });
    expectBuildMessage([&] {
        auto stream = client.chatCompletionDetailedStream(chat("hi"), contextFor(), {});
        while (stream.next()) {
        }
    });
    EXPECT_THROW(UnavailableLocalLLMRuntime().load("/m", {}), LLMError);
}

TEST_F(InProcessLLMClientTests, LoadsOnceReloadsForAnotherFolderAndPassesResolverErrorsOn) {
    auto client = makeClient();
    const auto first = client->chatCompletion(chat("hello"), contextFor("m1"), {}, {});
    EXPECT_EQ(first.content, "a5");
    EXPECT_EQ(first.model, "m1");
    EXPECT_EQ(first.usage, (LLMUsage{10, 2, 12}));
    (void)client->chatCompletion(chat("again"), contextFor("m1"), {}, {});
    (void)client->chatCompletion(chat("other"), contextFor("m2"), {}, {});
    EXPECT_EQ(runtime->events, (std::vector<std::string>{"load /models/m1", "unload", "load /models/m2"}));

    InProcessLLMClient failing({.runtime = runtime, .modelDirectoryResolver = [](const LLMProviderConfig&) -> fs::path {
                                    throw LLMError::modelNotFound("x");
                                }});
    try {
        (void)failing.chatCompletion(chat("hi"), contextFor(), {}, {});
        ADD_FAILURE() << "no error";
    } catch (const LLMError& error) {
        EXPECT_EQ(error.kind(), LLMError::Kind::modelNotFound);
    }
    EXPECT_EQ(runtime->events.size(), 3u);
}

TEST_F(InProcessLLMClientTests, RunsOneGenerationAtATime) {
    auto client = makeClient();
    std::vector<std::thread> callers;
    std::atomic<int> answered{0};
    for (int i = 0; i < 6; ++i) {
        callers.emplace_back([&] {
            if (client->chatCompletion(chat("x"), contextFor(), {}, {}).content == "a1") ++answered;
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(answered, 6);
    EXPECT_EQ(runtime->maxRunning, 1);
    EXPECT_EQ(runtime->events, (std::vector<std::string>{"load /models/local-model"}));
}

TEST_F(InProcessLLMClientTests, UnloadsAfterTheIdleDelayOnlyWhenNothingRuns) {
    auto client = makeClient();
    (void)client->chatCompletion(chat("x"), contextFor(), {}, {});
    time.advance(299s);
    client->unloadIfIdle();
    EXPECT_TRUE(client->isModelLoaded());
    time.advance(1s);
    client->unloadIfIdle();
    EXPECT_FALSE(client->isModelLoaded());
    (void)client->chatCompletion(chat("x"), contextFor(), {}, {});
    EXPECT_EQ(runtime->events,
              (std::vector<std::string>{"load /models/local-model", "unload", "load /models/local-model"}));

    // A generation in progress keeps the model whatever the time says.
    runtime->holdUntilStopped = true;
    std::stop_source stop;
    std::thread caller([&] { EXPECT_THROW((void)client->chatCompletion(chat("x"), contextFor(), {}, stop.get_token()),
                                          CancellationError); });
    ASSERT_TRUE(waitUntil([&] { return runtime->running > 0; }));
    time.advance(1000s);
    client->unloadIfIdle();
    EXPECT_TRUE(client->isModelLoaded());
    stop.request_stop();
    caller.join();
}

TEST_F(InProcessLLMClientTests, TheWatcherUnloadsAnIdleModelInRealTime) {
    InProcessLLMClient client({.runtime = runtime,
                               .modelDirectoryResolver = [](const LLMProviderConfig&) { return fs::path("/m"); },
                               .idleUnloadDelay = 50ms});
    (void)client.chatCompletion(chat("x"), contextFor(), {}, {});
    EXPECT_TRUE(waitUntil([&] { return !client.isModelLoaded(); }));
}

TEST_F(InProcessLLMClientTests, LongInputIsAnsweredInPiecesOnlyWhenChunkingIsAllowed) {
    auto client = makeClient();
    std::string text;
    while (text.size() < 30000) text += "word ";  // 30,000 characters
    ChatCompletionOptions chunking;
    chunking.allowsLocalChunking = true;

    const auto whole = client->chatCompletion(chat(text), contextFor(), {}, {});
    EXPECT_EQ(whole.content, "a30000");
    ASSERT_EQ(runtime->prompts.size(), 1u);

    const auto pieces = client->chatCompletion(chat(text), contextFor(), chunking, {});
    ASSERT_EQ(runtime->prompts.size(), 4u);
    std::string joined;
    for (std::size_t i = 1; i < 4; ++i) {
        const auto& prompt = runtime->prompts[i];
        ASSERT_EQ(prompt.size(), 2u);
        EXPECT_EQ(prompt[0].content, "Be brief.");
        EXPECT_LE(prompt[1].content.size(), 12000u);
        joined += prompt[1].content;
    }
    EXPECT_EQ(joined, text);
    EXPECT_EQ(pieces.content, "a12000\n\na12000\n\na6000");
    EXPECT_EQ(pieces.usage, (LLMUsage{30, 6, 36}));

    // At the threshold itself the input stays whole.
    (void)client->chatCompletion(chat(text.substr(0, 24000)), contextFor(), chunking, {});
    EXPECT_EQ(runtime->prompts.size(), 5u);
}

TEST_F(InProcessLLMClientTests, PiecesEndAtParagraphsLinesOrWordsAndNeverSplitACharacter) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::vector<std::string> pieces;
    };
    const std::vector<Case> cases = {
        {"aaaa\n\nbb cc dd", 10, {"aaaa\n\n", "bb cc dd"}},
        {"aaa bbb\nccc ddd", 10, {"aaa bbb\n", "ccc ddd"}},
        {"aaaa bbbbbbbbb", 10, {"aaaa ", "bbbbbbbbb"}},
        {"a bbbbbbbbbbbb", 10, {"a bbbbbbbb", "bbbb"}},  // the only break is too early: cut at the limit
        {"abcdefghijkl", 5, {"abcde", "fghij", "kl"}},
        {"e\u0301e\u0301e\u0301", 2, {"e\u0301e\u0301", "e\u0301"}},  // combining marks stay with their letter
        {"short", 10, {"short"}},
        {"", 10, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(InProcessLLMClient::chunks(c.text, c.limit), c.pieces) << c.text;
}

TEST_F(InProcessLLMClientTests, TheStreamSendsTextThenTheTerminal) {
    auto client = makeClient();
    auto stream = client->chatCompletionDetailedStream(chat("hey"), contextFor("m"), {});
    std::vector<LLMStreamEvent> events;
    while (auto event = stream.next()) events.push_back(*event);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(*events[0].textPiece(), "a3");
    ASSERT_TRUE(events[1].isCompleted());
    EXPECT_EQ(events[1].terminal()->provider, "inProcessLocal");
    EXPECT_EQ(events[1].terminal()->model, "m");
    EXPECT_EQ(events[1].terminal()->stopReason, "stop");
}

TEST_F(InProcessLLMClientTests, TheConnectionTestTimesOutOrIsCancelled) {
    auto client = makeClient(300s, 15s);
    client->testConnection(contextFor(), {});
    EXPECT_EQ(runtime->prompts.back().back().content, "Reply with the single word OK.");

    runtime->holdUntilStopped = true;
    auto quick = makeClient(300s, 50ms);
    try {
        quick->testConnection(contextFor(), {});
        ADD_FAILURE() << "no time-out";
    } catch (const LLMError& error) {
        EXPECT_EQ(error.kind(), LLMError::Kind::requestTimedOut);
    }

    std::stop_source stop;
    std::thread canceller([&] {
        EXPECT_TRUE(waitUntil([&] { return runtime->running > 0; }));
        stop.request_stop();
    });
    EXPECT_THROW(client->testConnection(contextFor(), stop.get_token()), CancellationError);
    canceller.join();
}

}  // namespace
}  // namespace tolvane
