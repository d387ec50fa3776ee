// Shared by the back-end tests: the fakes on a loop thread of their own, invokers built to reach
// them, the streamed chunks an emitter carried, and the runs of cases every back end must pass.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/chat/structured_tool.hpp"
#include "platform/core/stream_event_handler.hpp"
#include "platform/inference/builder.hpp"
#include "runtime/async/run.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/json.hpp"
#include "tests/fakes/fake_model_script.hpp"
#include "tests/fakes/server_thread.hpp"

namespace provider_test {

namespace rt = ornil::rt;
using namespace ornil_inference;
using ornil::fakes::ScriptedReply;
using ornil::fakes::ScriptedUsage;
using ornil::fakes::ServerThread;

// Retries without noticeable waits.
inline rt::Map fast_retry_config(std::int64_t max_retries = 2) {
  return rt::Map{
      {"retry_config",
       rt::make_map(
           {{"max_retries", max_retries}, {"timeout", 20.0}, {"base_delay", 0.001}, {"max_delay", 0.002}})}};
}

// A reply whose connection is cut after `events` streamed events (a plain answer: after half its body).
inline ScriptedReply cut_after(std::string content, std::size_t events) {
  ScriptedReply reply = ScriptedReply::text(std::move(content));
  reply.drop_after = events;
  return reply;
}

// Streams through a StreamEventHandler as an agent does and keeps its chunks, in order.
struct StreamCapture {
  std::shared_ptr<ornil_core::StreamEventHandler> handler =
      std::make_shared<ornil_core::StreamEventHandler>("capture");
  ornil_core::EventEmitterPtr emitter =
      std::make_shared<ornil_core::EventEmitter>(std::vector<ornil_core::EventHandlerPtr>{handler});
  // Open from the start: the handler keeps only what is emitted while a stream is open.
  rt::AsyncStream<std::string> items = handler->stream();

  // The text values of the emitted events (the handler is closed first).
  std::vector<std::string> chunks() { return rt::run(read(handler, items)); }

 private:
  static rt::Awaitable<std::vector<std::string>> read(std::shared_ptr<ornil_core::StreamEventHandler> handler,
                                                      rt::AsyncStream<std::string>& items) {
    co_await handler->close();
    std::vector<std::string> out;
    while (std::optional<std::string> item = co_await items.next()) {
      rt::Value event = rt::parse_json(*item);
      out.push_back(event.get("value").is_text() ? event.get("value").as_text() : event.get("value").repr());
    }
    co_return out;
  }
};

inline std::string joined(const std::vector<std::string>& chunks) {
  std::string out;
  for (const std::string& chunk : chunks) out += chunk;
  return out;
}

// The ModelError a call raised (its status and text), or a failure of the test when it raised none.
struct ModelFailure {
  int status = 0;
  std::string text;
};
template <class Call>
ModelFailure model_failure(Call call) {
  try {
    call();
  } catch (const ornil_inference::ModelError& error) {
    return {error.status(), error.what()};
  }
  ADD_FAILURE() << "no ModelError";
  return {};
}
template <class Call>
std::string model_error_text(Call call) {
  return model_failure(std::move(call)).text;
}

inline bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// A tool get_weather(city) that always answers "sunny".
inline std::shared_ptr<ornil::lc::BaseTool> weather_tool() {
  rt::Map schema{{"type", "object"},
                 {"properties", rt::make_map({{"city", rt::make_map({{"type", "string"}})}})},
                 {"required", rt::make_list({"city"})}};
  return ornil::lc::StructuredTool::from_function("get_weather", "The weather of a city",
                                                  ornil::lc::ToolSchema::from_json_schema(schema),
                                                  [](const rt::Map&) { return rt::Value("sunny"); });
}

// A back end's tests against its fake: `BackEnd` names the fake (`Server`), the model (`kModel`) and
// the key (`kKey`); the invoker reaches the fake through the credentials' base_url.
template <class BackEnd>
class ProviderInvokerTest : public ::testing::Test {
 protected:
  using Server = typename BackEnd::Server;
  static constexpr const char* kKey = BackEnd::kKey;
  static constexpr const char* kModel = BackEnd::kModel;

  LMInvokerPtr make_invoker(rt::Map config = fast_retry_config()) {
    return build_lm_invoker(rt::Value(kModel),
                            rt::make_map({{"api_key", kKey}, {"base_url", server->base_url()}}), config);
  }
  LMOutput ask(const LMInvokerPtr& invoker, std::vector<Message> messages,
               ornil_core::EventEmitterPtr emitter = nullptr, rt::Map hyperparameters = {}) {
    return rt::run(invoker->invoke(std::move(messages), std::move(emitter), std::move(hyperparameters)));
  }
  LMOutput ask(std::vector<Message> messages, ornil_core::EventEmitterPtr emitter = nullptr) {
    return ask(make_invoker(), std::move(messages), std::move(emitter));
  }

  // A fault the invoker must retry: the answer after it arrives whole, from the second request.
  struct FaultCase {
    const char* name;
    bool streamed;
    std::function<void(Server&)> fault;
  };
  void expect_retried(const std::vector<FaultCase>& cases) {
    for (const FaultCase& c : cases) {
      const std::size_t before = server->requests().size();
      c.fault(*server);
      server->push(ScriptedReply::text("Hello!"));
      StreamCapture capture;
      LMOutput out = ask({Message::user("hi")}, c.streamed ? capture.emitter : nullptr);
      EXPECT_EQ(out.response, "Hello!") << c.name;
      EXPECT_EQ(server->requests().size() - before, 2u) << c.name;
      if (c.streamed) {
        EXPECT_EQ(joined(capture.chunks()), "Hello!") << c.name;
      }
    }
  }

  // A 200 reply the invoker cannot read: a ModelError naming the model and saying why, not retried.
  struct UnreadableCase {
    const char* name;
    bool streamed;
    std::string body;
    std::string content_type;
    std::string expected;
  };
  void expect_unreadable(const std::vector<UnreadableCase>& cases) {
    const std::string model_named = std::string("Model '") + kModel + "'";
    for (const UnreadableCase& c : cases) {
      const std::size_t before = server->requests().size();
      server->push_raw(c.body, c.content_type);
      StreamCapture capture;
      const std::string text =
          model_error_text([&] { ask({Message::user("hi")}, c.streamed ? capture.emitter : nullptr); });
      EXPECT_TRUE(contains(text, model_named)) << c.name << ": " << text;
      EXPECT_TRUE(contains(text, c.expected)) << c.name << ": " << text;
      EXPECT_TRUE(rt::utf8::is_valid(text)) << c.name;
      EXPECT_EQ(server->requests().size() - before, 1u) << c.name;
    }
  }

  ServerThread<Server> server;
};

}  // namespace provider_test
