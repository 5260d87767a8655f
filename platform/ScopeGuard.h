#pragma once

#include <utility>

namespace platform {

// Runs a function when the scope that holds the guard is left, however it is left (a return,
// an exception): `platform::ScopeGuard done([&] { busy = false; });`.
template <typename Function> class ScopeGuard {
public:
  explicit ScopeGuard(Function function) : function_(std::move(function)) {}
  ~ScopeGuard() { function_(); }
  ScopeGuard(const ScopeGuard &) = delete;
  ScopeGuard &operator=(const ScopeGuard &) = delete;

private:
  Function function_;
};

} // namespace platform
