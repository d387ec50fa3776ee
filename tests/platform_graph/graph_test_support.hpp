// Helpers for the graph tests: running a coroutine to its end, messages, collecting streams, and a
// fake chat model and tool that report through the callbacks in their configuration the way real
// ones do.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include "platform/chat/messages.hpp"
#include "platform/chat/runnable_config.hpp"
#include "platform/graph/graph.hpp"

#include "runtime/async/run.hpp"
#include "runtime/async/stream.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"

namespace ornil::lg::testing {

// Runs `body()` (a coroutine returning Awaitable<void>) on a fresh loop.
template <class Body>
void run_async(Body body) {
  rt::run_blocking(body());
}

inline rt::Value human(std::string text, std::optional<std::string> id = std::nullopt) {
  auto message = std::make_shared<lc::HumanMessage>(std::move(text));
  message->id = std::move(id);
  return rt::Value(message);
}

inline rt::Value ai(std::string text, std::optional<std::string> id = std::nullopt) {
  auto message = std::make_shared<lc::AIMessage>(std::move(text));
  message->id = std::move(id);
  return rt::Value(message);
}

inline lc::BaseMessage& message_at(const rt::Value& state, size_t i) {
  return static_cast<lc::BaseMessage&>(*state.at("messages").as_list().at(i).as_object());
}

inline std::vector<std::string> texts(const rt::Value& messages) {
  std::vector<std::string> out;
  for (const auto& entry : messages.as_list())
    out.push_back(static_cast<lc::BaseMessage&>(*entry.as_object()).text());
  return out;
}

template <class T>
rt::Awaitable<std::vector<T>> collect(rt::AsyncStream<T> stream) {
  std::vector<T> items;
  for (;;) {  // no variable in the loop condition: GCC 12 mishandles one when the await throws
    std::optional<T> item = co_await stream.next();
    if (!item) break;
    items.push_back(std::move(*item));
  }
  co_return items;
}

inline rt::Awaitable<void> watchdog(rt::Event& event, std::shared_ptr<bool> timed_out) {
  co_await rt::sleep(30);
  *timed_out = true;
  event.set();
}

// Waits for `event`, failing the test instead of hanging when it never comes.
inline rt::Awaitable<void> await_event(rt::Event& event) {
  auto timed_out = std::make_shared<bool>(false);
  rt::Task<void> guard = rt::spawn(watchdog(event, timed_out));
  co_await event.wait();
  guard.cancel();
  EXPECT_FALSE(*timed_out) << "the awaited event never came";
}

// A chat model: reports each token to the handlers in the configuration, then answers the joined
// tokens as one message.
inline rt::Awaitable<rt::Value> fake_model_turn(std::vector<std::string> tokens, lc::RunnableConfig config) {
  std::string whole;
  for (const auto& token : tokens) {
    lc::AIMessageChunk chunk(token);
    for (const auto& handler : lc::config_callbacks(config)) handler->on_chat_model_token(chunk);
    whole += token;
    co_await rt::sleep(0);
  }
  co_return rt::Value::map({{"messages", ai(whole)}});
}

// A tool: reports its output to the handlers in the configuration.
inline rt::Value fake_tool_call(const std::string& name, rt::Value output, const lc::RunnableConfig& config) {
  for (const auto& handler : lc::config_callbacks(config)) handler->on_tool_end(name, output);
  return output;
}

}  // namespace ornil::lg::testing
