#pragma once
// What a call fails with, for tests that compare error texts.

#include <functional>
#include <string>

namespace tolvane::testing {

// The description of the tolvane::Error that `body` throws, or "no error"
// when it returns. Other exceptions pass on.
std::string failureOf(const std::function<void()>& body);

}  // namespace tolvane::testing
