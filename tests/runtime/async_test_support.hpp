// Helpers shared by the runtime's asynchrony tests.
#pragma once

#include <memory>
#include <utility>

#include "runtime/async/awaitable.hpp"

namespace ornil::rt::testing {

// Runs a coroutine lambda with the lambda kept alive in the coroutine frame. A lambda called in
// place, `spawn([&]() -> Awaitable<void> {...}())`, dies at the end of the statement while its body
// still reads its captures; `spawn(owned([&]() -> Awaitable<void> {...}))` does not.
template <class F>
auto run_owned(std::shared_ptr<F> f) -> decltype((*f)()) {
  co_return co_await (*f)();
}

template <class F>
auto owned(F f) -> decltype(f()) {
  return run_owned(std::make_shared<F>(std::move(f)));
}

}  // namespace ornil::rt::testing
