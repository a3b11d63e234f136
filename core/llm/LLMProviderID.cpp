#include "core/llm/LLMProviderID.hpp"

#include "core/llm/InProcessLLMClient.hpp"

#include <array>

namespace tolvane {

namespace {

using enum LLMProviderID;

struct CatalogueEntry {
    LLMProviderID id;
    LLMProviderDescriptor descriptor;
};

// In catalogue order; each row is the entry of the case at its position.
constexpr std::array catalogue{
    CatalogueEntry{anthropic, {"Anthropic", false, "claude-sonnet-5-5", true, "https://api.anthropic.com/v1"}},
    CatalogueEntry{openai, {"OpenAI", false, "gpt-5.5", true, "https://api.openai.com/v1"}},
    CatalogueEntry{openaiCompatible, {"OpenAI-Compatible", false, "", true, ""}},
    CatalogueEntry{gemini,
                   {"Google Gemini", false, "gemini-3.5-flash", true,
                    "https://generativelanguage.googleapis.com/v1beta/openai"}},
    CatalogueEntry{openrouter,
                   {"OpenRouter", false, "anthropic/claude-sonnet-5.5", true, "https://openrouter.ai/api/v1"}},
    CatalogueEntry{moonshot, {"Moonshot (Kimi)", false, "kimi-k2.6", true, "https://api.moonshot.ai/v1"}},
    CatalogueEntry{deepseek, {"DeepSeek", false, "deepseek-v4-flash", true, "https://api.deepseek.com/v1"}},
    CatalogueEntry{qwen,
                   {"Qwen", false, "qwen3.7-max", true, "https://dashscope-intl.aliyuncs.com/compatible-mode/v1"}},
    CatalogueEntry{zai, {"Z.AI", false, "glm-5.1", true, "https://api.z.ai/api/paas/v4"}},
    CatalogueEntry{minimax, {"MiniMax", false, "MiniMax-M2.7", true, "https://api.minimax.io/v1"}},
    CatalogueEntry{ollama, {"Ollama", true, "qwen3.5:4b", false, "http://127.0.0.1:11434/v1"}},
    CatalogueEntry{lmstudio, {"LM Studio", true, "", true, "http://127.0.0.1:1234/v1"}},
    CatalogueEntry{localCLI, {"Local CLI", false, "", false, "http://127.0.0.1"}},
    CatalogueEntry{inProcessLocal, {"Local MLX", true, InProcessLLMClient::defaultModelID, false, ""}},
    CatalogueEntry{appleIntelligence,
                   {"Apple Intelligence", true, "apple-intelligence", false, "appleintelligence://system"}},
};

constexpr bool catalogueFollowsTheCases() {
    if (catalogue.size() != allCases<LLMProviderID>.size()) return false;
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        if (catalogue[i].id != allCases<LLMProviderID>[i]) return false;
    }
    return true;
}
static_assert(catalogueFollowsTheCases(), "one catalogue row per provider, in case order");

}  // namespace

const LLMProviderDescriptor& descriptor(LLMProviderID provider) {
    return catalogue[static_cast<std::size_t>(provider)].descriptor;
}

}  // namespace tolvane
