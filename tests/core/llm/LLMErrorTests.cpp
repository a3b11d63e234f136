#include "core/llm/LLMError.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

TEST(LLMErrorTests, EveryCaseDescribesItself) {
    using L = LLMError;
    struct Row {
        LLMError error;
        std::string caseName;
        std::string description;
    };
    const std::vector<Row> rows = {
        {L::connectionFailed("x"), "connectionFailed", "x"},
        {L::authenticationFailed(), "authenticationFailed", "Authentication failed. Check the API key."},
        {L::authenticationFailed("Invalid key from OpenAI"), "authenticationFailed", "Invalid key from OpenAI"},
        {L::modelNotFound("gpt-9"), "modelNotFound", "Model not found: gpt-9"},
        {L::invalidModelOverride("gpt-5.5", "Apple Intelligence", "only the system model is available"),
         "invalidModelOverride",
         "Model override 'gpt-5.5' is not available for Apple Intelligence: only the system model is available"},
        {L::contentFiltered("Blocked by policy."), "contentFiltered", "Blocked by policy."},
        {L::providerError("OpenAI returned HTTP 500: boom"), "providerError", "OpenAI returned HTTP 500: boom"},
        {L::streamingError("cut"), "streamingError", "Streaming error: cut"},
        {L::cliError("The CLI command returned no output."), "cliError", "The CLI command returned no output."},
        {L(L::Kind::notConfigured), "notConfigured", "No LLM provider configured. Set up a provider in Settings."},
        {L(L::Kind::requestTimedOut), "requestTimedOut",
         "The request timed out before the provider finished responding."},
        {L(L::Kind::rateLimited), "rateLimited", "Rate limited by provider. Please wait and try again."},
        {L(L::Kind::contextTooLong), "contextTooLong", "Text exceeds the model's context limit."},
        {L(L::Kind::formatterTruncated), "formatterTruncated", "AI formatter output was incomplete."},
        {L(L::Kind::formatterEmptyResponse), "formatterEmptyResponse", "AI formatter returned an empty response."},
        {L(L::Kind::invalidResponse), "invalidResponse", "Invalid response from provider."},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.error.caseName(), row.caseName);
        EXPECT_EQ(row.error.typeName(), "LLMError");
        EXPECT_EQ(row.error.description(), row.description) << row.caseName;
        EXPECT_STREQ(row.error.what(), row.description.c_str());
    }
}

TEST(LLMErrorTests, EqualityComparesCaseAndPayload) {
    EXPECT_EQ(LLMError::connectionFailed("x"), LLMError::connectionFailed("x"));
    EXPECT_NE(LLMError::connectionFailed("x"), LLMError::providerError("x"));
    // The same sentence from a given message and from the absent one is still two payloads.
    EXPECT_NE(LLMError::authenticationFailed(), LLMError::authenticationFailed("Authentication failed. Check the API key."));
    EXPECT_NE(LLMError::invalidModelOverride("a", "p", "r"), LLMError::invalidModelOverride("b", "p", "r"));
}

}  // namespace
}  // namespace tolvane
