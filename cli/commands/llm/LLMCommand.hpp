#pragma once
// `tolvane-cli llm`: reach a language-model provider named on the command
// line. `test-connection` checks that it answers; `summarize`, `chat` and
// `transform` send one text (a file or standard input) and print the answer
// as text, streamed pieces or one JSON record. None of them reads the saved
// provider settings; `routes` (LLMRoutesCommands.hpp) changes those.

#include "cli/runner/ParsableCommand.hpp"
#include "cli/services/LLMInlineOptions.hpp"
#include "core/llm/LLMServiceProtocol.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace tolvane {

class LLMCommand final : public ParsableCommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;
};

class LLMTestCommand final : public ParsableCommand {
public:
    using Clock = std::chrono::steady_clock;

    [[nodiscard]] CommandConfiguration configuration() const override;
    void defineArguments(ArgumentSet& arguments) override;
    void run() override;

    // The time the latency is measured with; replaceable by test programs.
    static std::function<Clock::time_point()>& now();
    // Whole milliseconds, halves away from zero.
    [[nodiscard]] static std::int64_t latencyMilliseconds(std::chrono::nanoseconds elapsed);

private:
    void runBody();

    LLMInlineOptions llm_;
    bool json_ = false;
};

// The frame of `summarize`, `chat` and `transform`: read the input, refuse a
// blank one, build the call, then one output mode.
class LLMTextCommand : public ParsableCommand {
public:
    void defineArguments(ArgumentSet& arguments) final;
    void validate() final;
    void run() final;

protected:
    [[nodiscard]] virtual std::string inputHelp() const = 0;
    virtual void defineOwnOptions(ArgumentSet& arguments);
    [[nodiscard]] virtual LLMResult wholeAnswer(LLMServiceProtocol& service, const std::string& input) = 0;
    [[nodiscard]] virtual LLMTextStream streamedAnswer(LLMServiceProtocol& service, const std::string& input) = 0;

private:
    void runBody();

    LLMInlineOptions llm_;
    std::string input_;
    bool stream_ = false;
    bool json_ = false;
};

class LLMSummarizeCommand final : public LLMTextCommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;

protected:
    [[nodiscard]] std::string inputHelp() const override;
    [[nodiscard]] LLMResult wholeAnswer(LLMServiceProtocol& service, const std::string& input) override;
    [[nodiscard]] LLMTextStream streamedAnswer(LLMServiceProtocol& service, const std::string& input) override;
};

class LLMChatCommand final : public LLMTextCommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;

protected:
    [[nodiscard]] std::string inputHelp() const override;
    void defineOwnOptions(ArgumentSet& arguments) override;
    [[nodiscard]] LLMResult wholeAnswer(LLMServiceProtocol& service, const std::string& input) override;
    [[nodiscard]] LLMTextStream streamedAnswer(LLMServiceProtocol& service, const std::string& input) override;

private:
    [[nodiscard]] LLMChatRequest request(const std::string& input) const;

    std::string question_;
};

class LLMTransformCommand final : public LLMTextCommand {
public:
    [[nodiscard]] CommandConfiguration configuration() const override;

protected:
    [[nodiscard]] std::string inputHelp() const override;
    void defineOwnOptions(ArgumentSet& arguments) override;
    [[nodiscard]] LLMResult wholeAnswer(LLMServiceProtocol& service, const std::string& input) override;
    [[nodiscard]] LLMTextStream streamedAnswer(LLMServiceProtocol& service, const std::string& input) override;

private:
    std::string prompt_;
};

}  // namespace tolvane
