#include "speech/cohere/CoherePipeline.hpp"

#include <algorithm>

#include "platform/text/Text.hpp"
#include "speech/cohere/CohereAsrConfig.hpp"
#include "speech/core/AppLogger.hpp"

namespace sonarith {

namespace {

constexpr float cohereBannedLogit = -1e9f;
constexpr std::string_view cohereWordBoundaryMark = "\u2581";

bool isCohereLogitIndex(int id, std::size_t logitCount) { return id >= 0 && std::size_t(id) < logitCount; }

int cohereHexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendCoherePendingBytes(std::string& text, std::string& pendingBytes) {
    if (pendingBytes.empty()) return;
    text += platform::toUTF8(platform::toUTF32(pendingBytes));
    pendingBytes.clear();
}

}  // namespace

const AppLogger& CoherePipeline::logger() {
    static const AppLogger pipelineLogger("CoherePipeline");
    return pipelineLogger;
}

void CoherePipeline::applyRepetitionPenalty(std::span<float> logits, std::span<const int> history, float penalty) {
    if (penalty == 1.0f || history.empty()) return;
    std::vector<bool> penalised(logits.size(), false);
    for (const int id : history) {
        if (!isCohereLogitIndex(id, logits.size()) || penalised[std::size_t(id)]) continue;
        penalised[std::size_t(id)] = true;
        float& logit = logits[std::size_t(id)];
        logit = logit >= 0.0f ? logit / penalty : logit * penalty;
    }
}

void CoherePipeline::applyNoRepeatNgram(std::span<float> logits, std::span<const int> history, int n) {
    if (n < 1 || history.size() + 1 < std::size_t(n)) return;
    const auto ban = [&](int id) {
        if (isCohereLogitIndex(id, logits.size())) logits[std::size_t(id)] = cohereBannedLogit;
    };
    if (n == 1) {
        for (const int id : history) ban(id);
        return;
    }
    const std::size_t keyLength = std::size_t(n) - 1;
    const auto key = history.last(keyLength);
    for (std::size_t start = 0; start + keyLength < history.size(); ++start) {
        if (std::equal(key.begin(), key.end(), history.begin() + std::ptrdiff_t(start))) ban(history[start + keyLength]);
    }
}

std::string CoherePipeline::convertTokensToText(std::span<const int> tokenIds, const Vocabulary& vocabulary) {
    if (tokenIds.empty()) return {};
    std::string text;
    std::string pendingBytes;
    for (const int id : tokenIds) {
        if (id >= 0 && id <= CohereAsrConfig::SpecialTokens::lastControlToken) continue;
        const auto found = vocabulary.find(id);
        if (found == vocabulary.end()) continue;
        const std::string& piece = found->second;
        if (piece.empty() || piece.starts_with("<|")) continue;
        if (const auto byte = parseByteFallback(piece)) {
            pendingBytes.push_back(char(*byte));
            continue;
        }
        appendCoherePendingBytes(text, pendingBytes);
        text += piece;
    }
    appendCoherePendingBytes(text, pendingBytes);

    std::string spaced;
    spaced.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (std::string_view(text).substr(at).starts_with(cohereWordBoundaryMark)) {
            spaced.push_back(' ');
            at += cohereWordBoundaryMark.size();
        } else {
            spaced.push_back(text[at++]);
        }
    }
    return platform::trimmed(spaced, platform::TrimSet::whitespaces);
}

std::optional<std::uint8_t> CoherePipeline::parseByteFallback(std::string_view piece) {
    if (piece.size() != 6 || !piece.starts_with("<0x") || !piece.ends_with('>')) return std::nullopt;
    const int high = cohereHexDigitValue(piece[3]);
    const int low = cohereHexDigitValue(piece[4]);
    if (high < 0 || low < 0) return std::nullopt;
    return std::uint8_t(high * 16 + low);
}

std::vector<int> CoherePipeline::mergeTokenStreams(std::span<const int> prefix, std::span<const int> suffix,
                                                   int windowTokens, int minMatch) {
    if (prefix.empty()) return {suffix.begin(), suffix.end()};
    if (suffix.empty()) return {prefix.begin(), prefix.end()};
    const std::size_t window = std::size_t(std::max(windowTokens, 0));
    const auto a = prefix.last(std::min(window, prefix.size()));
    const auto b = suffix.first(std::min(window, suffix.size()));

    // Longest common run, one row of counters over b; a strictly longer run
    // replaces the kept one, so the first found wins a tie.
    std::vector<std::size_t> row(b.size() + 1, 0);
    std::size_t bestLength = 0;
    std::size_t bestEnd = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::size_t diagonal = 0;  // row[j] of the previous i, before it is overwritten
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = a[i] == b[j - 1] ? diagonal + 1 : 0;
            diagonal = above;
            if (row[j] > bestLength) {
                bestLength = row[j];
                bestEnd = j;
            }
        }
    }

    std::vector<int> merged(prefix.begin(), prefix.end());
    const std::size_t drop = int(bestLength) < minMatch ? 0 : bestEnd;
    merged.insert(merged.end(), suffix.begin() + std::ptrdiff_t(drop), suffix.end());
    return merged;
}

}  // namespace sonarith
