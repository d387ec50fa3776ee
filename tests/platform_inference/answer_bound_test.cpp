// What a model's answer may cost, on every back end and on the chat-model path: an answer that never
// ends fails at its size bound, whether it keeps growing or only its stream does, one that drips
// for ever at the attempt's deadline, and an error text
// quotes a peer's payload (tool arguments, an error body) by an excerpt, never whole.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/chat/chat_model.hpp"
#include "platform/inference/builder.hpp"
#include "platform/inference/chat_openai.hpp"
#include "tests/fakes/fake_anthropic_server.hpp"
#include "tests/fakes/fake_google_server.hpp"
#include "tests/fakes/fake_model_server.hpp"
#include "tests/platform_inference/provider_test_support.hpp"

namespace {

namespace lc = ornil::lc;

using namespace provider_test;
using ornil::fakes::FakeAnthropicServer;
using ornil::fakes::FakeGoogleServer;
using ornil::fakes::FakeModelServer;

constexpr std::size_t kSmallBound = 64 * 1024;

// A reply whose streamed event `repeated` is sent again and again, the stream never ending.
ScriptedReply endless(ScriptedReply reply, std::size_t repeated) {
  reply.repeat_event = repeated;
  return reply;
}

ScriptedReply long_text() {
  ScriptedReply reply = ScriptedReply::text(std::string(1024, 'x'));
  reply.chunks = {reply.content};
  return reply;
}

// A stream of chunks that add nothing to the answer, each carrying data all the same (OpenAI's
// role chunk, Anthropic's ping, a Google chunk of empty text), that never ends.
ScriptedReply chunks_without_text(std::size_t repeated) {
  ScriptedReply reply = ScriptedReply::text("");
  reply.repeat_event = repeated;
  return reply;
}

ScriptedReply call_with_arguments(std::string arguments) {
  return ScriptedReply::tool_call("call_1", "write", std::move(arguments));
}

std::vector<lc::MessagePtr> question() { return {std::make_shared<lc::HumanMessage>("Write it all.")}; }

class AnswerBoundTest : public ::testing::Test {
 protected:
  // An invoker of `model` reaching `base_url`, with retries (a bound is never retried) and the
  // answer's size bound given.
  static LMInvokerPtr invoker(LMInvokerPtr (*make)(InvokerSettings), const std::string& model,
                              std::string base_url, std::size_t max_answer_size,
                              double attempt_timeout = 20.0, std::int64_t max_retries = 2) {
    auto retry = std::make_shared<ornil_core::RetryConfig>();
    retry->max_retries = max_retries;
    retry->timeout = attempt_timeout;
    retry->base_delay = 0.001;
    retry->max_delay = 0.002;
    return make(InvokerSettings{.model_id = ModelId::from_string(model),
                                .base_url = std::move(base_url),
                                .retry_config = std::move(retry),
                                .max_answer_size = max_answer_size});
  }
  std::string openai_model() const { return "openai-compatible/fake-model@" + openai->base_url(); }
  LMInvokerPtr openai_invoker(std::size_t max_answer_size = kSmallBound) const {
    return invoker(make_openai_invoker, openai_model(), openai->base_url(), max_answer_size);
  }
  std::shared_ptr<ChatOpenAI> chat(std::size_t max_answer_size = kSmallBound,
                                   double attempt_timeout = 20.0) const {
    return std::make_shared<ChatOpenAI>(ChatOpenAISettings{.model = "fake-model",
                                                           .base_url = openai->base_url(),
                                                           .attempt_timeout = attempt_timeout,
                                                           .max_answer_size = max_answer_size});
  }

  // The text of the ModelError a streamed call raises.
  static std::string streamed_failure(const LMInvokerPtr& model) {
    StreamCapture capture;
    return model_error_text(
        [&] { rt::run(model->invoke({Message::user("Write it all.")}, capture.emitter)); });
  }
  static std::string chat_failure(const std::shared_ptr<ChatOpenAI>& model) {
    return model_error_text([&] { rt::run(model->ainvoke(question())); });
  }

  ServerThread<FakeModelServer> openai;
  ServerThread<FakeAnthropicServer> anthropic;
  ServerThread<FakeGoogleServer> google;
};

TEST_F(AnswerBoundTest, AnAnswerThatNeverEndsFailsAtItsBoundNamingItAndTheModel) {
  const std::string anthropic_model = "anthropic/claude-test";
  const std::string google_model = "google/gemini-test";
  struct Case {
    const char* name;
    std::string model;
    std::function<std::size_t()> requests;
    std::function<std::string()> failure;  // queues the endless reply, calls, gives the error text
  };
  const auto openai_requests = [&] { return openai->requests().size(); };
  const auto anthropic_requests = [&] { return anthropic->requests().size(); };
  const auto google_requests = [&] { return google->requests().size(); };
  const std::string arguments = R"({"text": "aaaaaaaaaaaaaaaaaaaaaaaa)";
  // Event indexes in each wire format: OpenAI's role chunk, then content chunks or a call's head and
  // its argument chunks; Anthropic's message_start, content_block_start, ping (before text), the
  // deltas; Google's chunks, the calls in the last.
  const std::vector<Case> cases{
      {"invoker, OpenAI wire, text", openai_model(), openai_requests,
       [&] {
         openai->push(endless(long_text(), 1));
         return streamed_failure(openai_invoker());
       }},
      {"invoker, OpenAI wire, tool arguments", openai_model(), openai_requests,
       [&] {
         openai->push(endless(call_with_arguments(arguments), 2));
         return streamed_failure(openai_invoker());
       }},
      {"invoker, Anthropic, text", anthropic_model, anthropic_requests,
       [&] {
         anthropic->push(endless(long_text(), 3));
         return streamed_failure(
             invoker(make_anthropic_invoker, anthropic_model, anthropic->base_url(), kSmallBound));
       }},
      {"invoker, Anthropic, tool input", anthropic_model, anthropic_requests,
       [&] {
         anthropic->push(endless(call_with_arguments(arguments), 2));
         return streamed_failure(
             invoker(make_anthropic_invoker, anthropic_model, anthropic->base_url(), kSmallBound));
       }},
      {"invoker, Google, text", google_model, google_requests,
       [&] {
         google->push(endless(long_text(), 0));
         return streamed_failure(invoker(make_google_invoker, google_model, google->base_url(), kSmallBound));
       }},
      {"invoker, Google, function calls", google_model, google_requests,
       [&] {
         google->push(endless(call_with_arguments(R"({"text": "aaaa"})"), 0));
         return streamed_failure(invoker(make_google_invoker, google_model, google->base_url(), kSmallBound));
       }},
      {"ChatOpenAI, text", openai_model(), openai_requests,
       [&] {
         openai->push(endless(long_text(), 1));
         return chat_failure(chat());
       }},
      {"ChatOpenAI, tool arguments", openai_model(), openai_requests,
       [&] {
         openai->push(endless(call_with_arguments(arguments), 2));
         return chat_failure(chat());
       }},
      // Nothing kept at all: only what the stream sends in all can end it.
      {"invoker, OpenAI wire, chunks without text", openai_model(), openai_requests,
       [&] {
         openai->push(chunks_without_text(0));
         return streamed_failure(openai_invoker());
       }},
      {"invoker, Anthropic, pings", anthropic_model, anthropic_requests,
       [&] {
         ScriptedReply reply = chunks_without_text(2);  // message_start, content_block_start, ping
         reply.content = "end";
         anthropic->push(reply);
         return streamed_failure(
             invoker(make_anthropic_invoker, anthropic_model, anthropic->base_url(), kSmallBound));
       }},
      {"invoker, Google, chunks without text", google_model, google_requests,
       [&] {
         ScriptedReply reply = chunks_without_text(0);
         reply.content = "end";
         reply.chunks = {"", "end"};
         google->push(reply);
         return streamed_failure(invoker(make_google_invoker, google_model, google->base_url(), kSmallBound));
       }},
      {"ChatOpenAI, chunks without text", openai_model(), openai_requests,
       [&] {
         openai->push(chunks_without_text(0));
         return chat_failure(chat());
       }},
  };
  for (const Case& c : cases) {
    const std::size_t before = c.requests();
    const std::string text = c.failure();
    EXPECT_TRUE(contains(text, "Model '" + c.model + "'")) << c.name << ": " << text;
    // What is kept or what is sent, whichever reaches the bound first.
    EXPECT_TRUE(contains(text, "the answer is larger than max_answer_size (65536 bytes)") ||
                contains(text, "a streamed reply sent more than max_answer_size (65536 bytes)"))
        << c.name << ": " << text;
    EXPECT_EQ(c.requests() - before, 1u) << c.name << ": a bound is final, not retried";
  }

  // Under the bound the same answer is whole.
  openai->push(long_text());
  EXPECT_EQ(rt::run(chat()->ainvoke(question())).text(), std::string(1024, 'x'));
}

// The bound as a model id's configuration gives it, on a whole reply (no stream) of every back end
// that the fakes serve: past it the error names it, once, and an answer under it is whole.
TEST_F(AnswerBoundTest, TheConfigurationsMaxAnswerSizeBoundsAWholeReplyOnEveryBackEnd) {
  struct Case {
    std::string model;
    std::string base_url;
    std::function<void(ScriptedReply)> push;
    std::function<std::size_t()> requests;
  };
  const std::vector<Case> cases{
      {openai_model(), openai->base_url(), [&](ScriptedReply r) { openai->push(std::move(r)); },
       [&] { return openai->requests().size(); }},
      {"anthropic/claude-test", anthropic->base_url(),
       [&](ScriptedReply r) { anthropic->push(std::move(r)); }, [&] { return anthropic->requests().size(); }},
      {"google/gemini-test", google->base_url(), [&](ScriptedReply r) { google->push(std::move(r)); },
       [&] { return google->requests().size(); }},
  };
  const rt::Map config{
      {"max_answer_size", static_cast<int64_t>(kSmallBound)},
      {"retry_config", rt::Map{{"max_retries", 2}, {"base_delay", 0.001}, {"max_delay", 0.002}}}};
  for (const Case& c : cases) {
    const LMInvokerPtr model = build_lm_invoker(
        rt::Value(c.model), rt::Map{{"api_key", "sk-test-key"}, {"base_url", c.base_url}}, config);
    const auto ask = [&] { return rt::run(model->invoke({Message::user("Write it all.")})); };
    const std::size_t before = c.requests();
    c.push(ScriptedReply::text(std::string(kSmallBound, 'x')));
    const std::string text = model_error_text(ask);
    EXPECT_TRUE(contains(text, "Model '" + c.model)) << text;
    EXPECT_TRUE(contains(text, "the answer is larger than max_answer_size (65536 bytes)")) << text;
    EXPECT_EQ(c.requests() - before, 1u) << c.model << ": a bound is final, not retried";

    c.push(ScriptedReply::text(std::string(kSmallBound / 2, 'x')));
    EXPECT_EQ(ask().response, std::string(kSmallBound / 2, 'x')) << c.model;
  }
}

// A long answer streamed in many pieces, far more than one block of the pieces it is kept in while
// it streams (rt::TextPieces), comes back whole and in order on every back end.
TEST_F(AnswerBoundTest, ALongStreamedAnswerComesBackWholeAndInOrder) {
  constexpr std::size_t kPiece = 11000;
  ScriptedReply reply = ScriptedReply::text("");
  for (int i = 0; i < 100; ++i) {
    reply.chunks.push_back(std::string(kPiece - 1, static_cast<char>('a' + i % 26)) + "|");
    reply.content += reply.chunks.back();
  }
  struct Case {
    const char* name;
    std::function<LMInvokerPtr()> model;
    std::function<void()> queue;
  };
  const std::vector<Case> cases{
      {"OpenAI wire", [&] { return openai_invoker(rt::kDefaultMaxBodySize); }, [&] { openai->push(reply); }},
      {"Anthropic",
       [&] {
         return invoker(make_anthropic_invoker, "anthropic/claude-test", anthropic->base_url(),
                        rt::kDefaultMaxBodySize);
       },
       [&] { anthropic->push(reply); }},
      {"Google",
       [&] {
         return invoker(make_google_invoker, "google/gemini-test", google->base_url(),
                        rt::kDefaultMaxBodySize);
       },
       [&] { google->push(reply); }},
  };
  for (const Case& c : cases) {
    c.queue();
    StreamCapture capture;
    const LMOutput out = rt::run(c.model()->invoke({Message::user("Write it all.")}, capture.emitter));
    EXPECT_TRUE(out.response == reply.content) << c.name << ": " << out.response.size() << " bytes";
  }
}

TEST_F(AnswerBoundTest, AnAnswerThatDripsForEverEndsAtTheAttemptDeadlineOnBothModelPaths) {
  ScriptedReply drip = endless(long_text(), 1);
  drip.event_delay = std::chrono::milliseconds(20);
  openai->push(drip);
  EXPECT_TRUE(contains(chat_failure(chat(kSmallBound * 1024, 0.3)), "no answer within 0.3 s"));

  openai->push(drip);
  const LMInvokerPtr model =
      invoker(make_openai_invoker, openai_model(), openai->base_url(), rt::kDefaultMaxBodySize, 0.3, 0);
  EXPECT_TRUE(contains(streamed_failure(model), "no answer within 0.3 s"));

  // Both paths wait as long by default.
  EXPECT_EQ(ChatOpenAISettings{}.attempt_timeout, ornil_core::RetryConfig().timeout);
}

TEST_F(AnswerBoundTest, PayloadsInErrorTextsAreQuotedByAnExcerpt) {
  const std::string broken = "{" + std::string(200 * 1024, 'x');
  const std::string start = "{xxxxxxxxxx";
  constexpr std::size_t kLine = 1024;  // a bounded error line: an excerpt and the words around it
  // 200 KB of arguments come in 8,192 pieces, as many events: a sanitizer build takes longer than the
  // suite's usual deadline for them, which is not what this test is about.
  constexpr double kAttempt = 300.0;
  const auto patient_openai_invoker = [&] {
    return invoker(make_openai_invoker, openai_model(), openai->base_url(), rt::kDefaultMaxBodySize,
                   kAttempt);
  };
  std::vector<std::pair<const char*, std::string>> texts;

  openai->push(call_with_arguments(broken));
  try {
    rt::run(chat(rt::kDefaultMaxBodySize, kAttempt)->ainvoke(question()));
    ADD_FAILURE() << "no error for broken arguments";
  } catch (const rt::ValueError& error) {
    texts.emplace_back("ChatOpenAI, tool arguments", error.what());
  }
  openai->push(call_with_arguments(broken));
  texts.emplace_back("invoker, OpenAI wire, tool arguments", model_error_text([&] {
                       rt::run(patient_openai_invoker()->invoke({Message::user("q")}));
                     }));
  anthropic->push(call_with_arguments(broken));
  texts.emplace_back("invoker, Anthropic, streamed tool input",
                     streamed_failure(invoker(make_anthropic_invoker, "anthropic/claude-test",
                                              anthropic->base_url(), rt::kDefaultMaxBodySize, kAttempt)));
  openai->push(ScriptedReply::error(400, broken));
  texts.emplace_back("invoker, an error reply's body", model_error_text([&] {
                       rt::run(patient_openai_invoker()->invoke({Message::user("q")}));
                     }));

  for (const auto& [name, text] : texts) {
    EXPECT_LT(text.size(), kLine) << name << ": " << text.size() << " bytes";
    EXPECT_TRUE(contains(text, start)) << name << ": " << text.substr(0, 300);
    EXPECT_TRUE(contains(text, "...")) << name << ": the cut is marked";
  }
}

}  // namespace
