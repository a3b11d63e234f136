#pragma once
// Resolvers of the execution context of each language-model call.

#include "core/llm/LLMProviderConfig.hpp"

#include <optional>

namespace tolvane {

class LLMExecutionContextResolving {
public:
    virtual ~LLMExecutionContextResolving() = default;
    // The default context, or none when no provider is configured; may throw.
    [[nodiscard]] virtual std::optional<LLMExecutionContext> resolveContext() = 0;
    // The context of the task group's route (its own or the default), or
    // none; may throw.
    [[nodiscard]] virtual std::optional<LLMExecutionContext> resolveContext(LLMTaskGroup group) = 0;
};

// Answers one fixed context (or none) for every task group; never fails and
// keeps no other state.
class StaticLLMExecutionContextResolver final : public LLMExecutionContextResolving {
public:
    explicit StaticLLMExecutionContextResolver(std::optional<LLMExecutionContext> context)
        : context_(std::move(context)) {}

    [[nodiscard]] std::optional<LLMExecutionContext> resolveContext() override { return context_; }
    [[nodiscard]] std::optional<LLMExecutionContext> resolveContext(LLMTaskGroup) override { return context_; }

private:
    const std::optional<LLMExecutionContext> context_;
};

}  // namespace tolvane
