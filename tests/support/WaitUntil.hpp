#pragma once
#include <chrono>
#include <functional>

namespace tolvane::testing {

// Polls `predicate` until it holds or `timeout` passes; returns whether it held.
bool waitUntil(const std::function<bool()>& predicate,
               std::chrono::milliseconds timeout = std::chrono::seconds(10),
               std::chrono::milliseconds interval = std::chrono::milliseconds(2));

}  // namespace tolvane::testing
