// Reading a request body (its JSON, a request made of it) without holding up the loop: a large body
// is read on the worker pool, so the server's other connections are served meanwhile; a small one
// is read on the loop at once, where the hop to a worker and back would cost more than the reading.
//
//   ParsedRequest parsed = co_await rt::parse_body(request.body, [](std::string_view body) {
//     return parse_request(body);
//   });
//
// What `parse` does off the loop runs beside the loop thread: it may build values (their shared
// counts are atomic) but must touch nothing that belongs to the loop (context variables, the
// handler's locals, loggers set up for the loop thread), so it takes the text and returns what it
// read, and nothing else. A large body is copied for the worker first: a handler cancelled meanwhile
// (its client gone) resumes at once and its request is freed, while the worker reads on to the end.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "runtime/async/awaitable.hpp"
#include "runtime/async/to_thread.hpp"
#include "runtime/value/json.hpp"

namespace ornil::rt {

// Bodies from this size on are read on the worker pool (about a millisecond of JSON).
inline constexpr std::size_t kBodyParsedOffLoopBytes = 64 * 1024;

inline bool parses_off_loop(std::string_view body) noexcept { return body.size() >= kBodyParsedOffLoopBytes; }

// What reading a body of that size or more may take in memory, in times its size: the body as it
// came, the worker's copy, and the values of its JSON, which the wire reading holds to 16 times the
// text. The HTTP server counts a large body so against its bound on the bodies it reads at once
// (HttpServerOptions::max_body_memory).
inline constexpr std::size_t kLargeBodyMemoryRatio = 2 + kJsonWireMemoryRatio;

// What parse(body) returns, or raises, read on the loop or on a worker by the body's size.
template <class Parse>
Awaitable<std::invoke_result_t<Parse&, std::string_view>> parse_body(std::string_view body, Parse parse) {
  if (!parses_off_loop(body)) co_return parse(body);
  auto read = [text = std::string(body), parse = std::move(parse)]() mutable {
    return parse(std::string_view(text));
  };
  co_return co_await to_thread(std::move(read));
}

}  // namespace ornil::rt
