#pragma once
// The language-model side of knowledge cards: the kind of recording a card
// is made from and the one operation the card service asks of a model.

#include "core/llm/LLMResult.hpp"

#include "base/EnumTable.hpp"

#include <stop_token>
#include <string>

namespace tolvane {

// The kind of recording, written and read as its raw text.
enum class CardSource { meeting, file, url };
constexpr auto enumTable(CardSource) {
    using enum CardSource;
    return enumRawValues<CardSource>({{meeting, "meeting"}, {file, "file"}, {url, "url"}});
}

class CardCompletionProviding {
public:
    virtual ~CardCompletionProviding() = default;
    // Asks the model for the card draft of `transcript`; the answer's
    // `output` is a JSON object of the draft's shape (else it throws).
    [[nodiscard]] virtual LLMResult generateKnowledgeCard(const std::string& transcript, CardSource source,
                                                          std::stop_token stop) = 0;
};

}  // namespace tolvane
