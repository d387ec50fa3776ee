// Shared by the A2A connector's tests: what a connector stream answered, read to its end.
#pragma once

#include <utility>
#include <vector>

#include "runtime/async/stream.hpp"
#include "runtime/value/value.hpp"

namespace connector_test {

namespace rt = ornil::rt;

inline rt::Awaitable<std::vector<rt::Map>> collect(rt::AsyncStream<rt::Map> stream) {
  std::vector<rt::Map> out;
  while (auto response = co_await stream.next()) out.push_back(std::move(*response));
  co_return out;
}

}  // namespace connector_test
