#pragma once
// The vocabulary of a CTC model: token id → text piece, as read from its
// "vocab.json" and used by the decoders.

#include <cstdint>
#include <string>
#include <unordered_map>

namespace sonarith {

using CtcVocabulary = std::unordered_map<std::int64_t, std::string>;

}  // namespace sonarith
