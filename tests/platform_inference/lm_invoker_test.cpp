// The behaviour every back end shares: retries, time-outs, errors that name the model and hide the
// key, and streaming through an emitter.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <limits>

#include "platform/core/stream_event_handler.hpp"
#include "platform/inference/builder.hpp"
#include "platform/inference/lm_invoker.hpp"
#include "platform/inference/provider_http.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/http/types.hpp"

namespace {

namespace rt = ornil::rt;
using namespace ornil_inference;

constexpr const char* kInvokerKey = "sk-secret-123";

// Each attempt runs the next step of a script.
class ScriptedInvoker : public BaseLMInvoker {
 public:
  using Step = std::function<rt::Awaitable<LMOutput>(StreamSink&)>;

  ScriptedInvoker(std::deque<Step> steps, ornil_core::RetryConfig retry)
      : BaseLMInvoker(ModelId::from_string("openai/gpt-4o-mini"),
                      std::make_shared<ornil_core::RetryConfig>(retry), {}),
        steps_(std::move(steps)) {}

  int attempts = 0;
  rt::Map last_hyperparameters;

 protected:
  rt::Awaitable<LMOutput> attempt(const Conversation&, const rt::Map& hyperparameters,
                                  StreamSink& sink) override {
    ++attempts;
    last_hyperparameters = hyperparameters;
    Step step = steps_.front();
    steps_.pop_front();
    co_return co_await step(sink);
  }
  std::string redact(std::string text) const override { return redact_secret(std::move(text), kInvokerKey); }

 private:
  std::deque<Step> steps_;
};

ornil_core::RetryConfig fast_retry(int64_t retries, double timeout = 5.0) {
  ornil_core::RetryConfig retry;
  retry.max_retries = retries;
  retry.timeout = timeout;
  retry.base_delay = 0.001;
  retry.max_delay = 0.002;
  return retry;
}

ScriptedInvoker::Step fail_with(int status) {
  return [status](StreamSink&) -> rt::Awaitable<LMOutput> {
    throw rt::HttpStatusError(status, "", std::string("{\"error\": \"bad key ") + kInvokerKey + "\"}");
    co_return LMOutput{};
  };
}

ScriptedInvoker::Step answer(std::string text) {
  return [text](StreamSink& sink) -> rt::Awaitable<LMOutput> {
    co_await sink.text(text);
    LMOutput out;
    out.response = text;
    co_return out;
  };
}

TEST(LMInvoker, RetriesRetryableFailuresThenAnswers) {
  struct Case {
    int status;
    bool retried;
  };
  for (const Case c : {Case{429, true}, Case{500, true}, Case{503, true}, Case{408, true}, Case{400, false},
                       Case{401, false}, Case{404, false}}) {
    ScriptedInvoker invoker({fail_with(c.status), answer("hi")}, fast_retry(2));
    if (c.retried) {
      LMOutput out = rt::run(invoker.invoke({Message::user("x")}));
      EXPECT_EQ(out.response, "hi") << c.status;
      EXPECT_EQ(invoker.attempts, 2) << c.status;
    } else {
      EXPECT_THROW(rt::run(invoker.invoke({Message::user("x")})), ModelError) << c.status;
      EXPECT_EQ(invoker.attempts, 1) << c.status;
    }
  }
}

TEST(LMInvoker, GivesUpAfterMaxRetriesWithAnErrorNamingTheModelWithoutTheKey) {
  ScriptedInvoker invoker({fail_with(429), fail_with(429), fail_with(429)}, fast_retry(2));
  try {
    rt::run(invoker.invoke({Message::user("x")}));
    FAIL() << "no error";
  } catch (const ModelError& error) {
    const std::string text = error.what();
    EXPECT_EQ(error.status(), 429);
    EXPECT_NE(text.find("Model 'openai/gpt-4o-mini'"), std::string::npos) << text;
    EXPECT_NE(text.find("429"), std::string::npos) << text;
    EXPECT_EQ(text.find(kInvokerKey), std::string::npos) << text;
  }
  EXPECT_EQ(invoker.attempts, 3);
}

TEST(LMInvoker, TimesOutEachAttemptAndRetries) {
  ScriptedInvoker::Step hang = [](StreamSink&) -> rt::Awaitable<LMOutput> {
    co_await rt::sleep(60);
    co_return LMOutput{};
  };
  ScriptedInvoker invoker({hang, hang}, fast_retry(1, 0.02));
  try {
    rt::run(invoker.invoke({Message::user("x")}));
    FAIL() << "no error";
  } catch (const ModelError& error) {
    EXPECT_NE(std::string(error.what()).find("no answer within 0.02 s"), std::string::npos) << error.what();
  }
  EXPECT_EQ(invoker.attempts, 2);
}

TEST(LMInvoker, DoesNotRetryOnceTextWasStreamed) {
  ScriptedInvoker::Step cut_short = [](StreamSink& sink) -> rt::Awaitable<LMOutput> {
    co_await sink.text("Hel");
    throw rt::ConnectionError("stream ended early");
  };
  auto handler = std::make_shared<ornil_core::StreamEventHandler>("h");
  auto emitter =
      std::make_shared<ornil_core::EventEmitter>(std::vector<ornil_core::EventHandlerPtr>{handler});
  rt::AsyncStream<std::string> read = handler->stream();  // open, so the handler keeps the text
  ScriptedInvoker invoker({cut_short, answer("Hello")}, fast_retry(3));
  EXPECT_THROW(rt::run(invoker.invoke({Message::user("x")}, emitter)), ModelError);
  EXPECT_EQ(invoker.attempts, 1);
  EXPECT_EQ(handler->pending(), 1u);
}

TEST(LMInvoker, CallHyperparametersOverrideTheDefaultOnes) {
  ScriptedInvoker invoker({answer("a")}, fast_retry(0));
  rt::run(invoker.invoke({Message::user("x")}, nullptr, rt::Map{{"temperature", 0.5}}));
  EXPECT_EQ(invoker.last_hyperparameters.get("temperature"), rt::Value(0.5));
}

// An attempt's client never reads for less than the attempt may last, however long that is.
TEST(AttemptClientOptions, TheReadLimitCoversTheAttemptEvenPastWhatTheClockCounts) {
  using std::chrono::milliseconds;
  const auto read_limit = [](double seconds) {
    return attempt_client_options(fast_retry(0, seconds)).read_timeout;
  };
  EXPECT_EQ(read_limit(5.0), rt::HttpClientOptions().read_timeout);  // the client's own, when longer
  EXPECT_EQ(read_limit(240.0), milliseconds(240000));
  EXPECT_EQ(read_limit(300.0005), milliseconds(300001));  // rounded up
  EXPECT_GE(read_limit(1e300),
            std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::duration::max()));
  EXPECT_THROW(read_limit(std::numeric_limits<double>::quiet_NaN()), rt::ValueError);
}

TEST(BuildLMInvoker, RefusesBadArguments) {
  EXPECT_THROW(build_lm_invoker(rt::Value("gpt-4o")), rt::ValueError);
  EXPECT_THROW(build_lm_invoker(rt::Value(3)), rt::ValueError);
  EXPECT_THROW(build_lm_invoker(rt::Value("openai/gpt-4o"), rt::Value(3)), rt::ValueError);
  EXPECT_THROW(build_lm_invoker(rt::Value("openai/gpt-4o"), {},
                                rt::Map{{"retry_config", rt::Map{{"max_retries", "x"}}}}),
               rt::ValueError);
  EXPECT_THROW(build_lm_invoker(rt::Value("openai/gpt-4o"), {}, rt::Map{{"tools", rt::List{1}}}),
               rt::ValueError);
  // Every bad entry is named at once; entries that are none and entries the builder does not read pass.
  try {
    build_lm_invoker(rt::Value("openai/gpt-4o"), {},
                     rt::Map{{"tools", rt::List{1}},
                             {"output_analytics", "maybe"},
                             {"retry_config", nullptr},
                             {"max_answer_size", 0},
                             {"lm_other", 3}});
    ADD_FAILURE() << "no error";
  } catch (const rt::ValidationError& e) {
    ASSERT_EQ(e.errors().size(), 3u) << e.what();
    EXPECT_EQ(e.errors()[0].loc, (std::vector<std::string>{"tools", "0"}));
    EXPECT_EQ(e.errors()[1].loc, (std::vector<std::string>{"output_analytics"}));
    EXPECT_EQ(e.errors()[2].loc, (std::vector<std::string>{"max_answer_size"}));
    EXPECT_NE(std::string(e.what()).find("max_answer_size must be a positive number of bytes"),
              std::string::npos)
        << e.what();
  }
}

TEST(BuildLMInvoker, EveryBackEndReadsCredentialsByOneRule) {
  struct Case {
    const char* name;
    const char* model;
    rt::Map credentials;
  };
  const char* azure = "azure-openai/d@https://x.openai.azure.com";
  for (const Case& c :
       {Case{"unknown entry, OpenAI", "openai/gpt-4o", {{"api_key", "k"}, {"organization", "o"}}},
        Case{"unknown entry, Azure", azure, {{"api_key", "k"}, {"project", "p"}}},
        Case{"unknown entry, Anthropic", "anthropic/claude-x", {{"api_key", "k"}, {"project", "p"}}},
        Case{"unknown entry, Google", "google/gemini-x", {{"type", "service_account"}}},
        Case{"api_version outside Azure", "openai/gpt-4o", {{"api_key", "k"}, {"api_version", "2024-06-01"}}},
        Case{"api_version outside Azure", "anthropic/claude-x", {{"api_version", "2023-06-01"}}},
        Case{"empty api_version", azure, {{"api_key", "k"}, {"api_version", ""}}},
        Case{"base_url not http(s)", "openai/gpt-4o", {{"api_key", "k"}, {"base_url", "ftp://x"}}},
        Case{"base_url not a text", "google/gemini-x", {{"api_key", "k"}, {"base_url", 3}}},
        Case{"api_key not a text", "anthropic/claude-x", {{"api_key", 3}}}})
    EXPECT_THROW(build_lm_invoker(rt::Value(c.model), rt::Value(c.credentials)), rt::ValueError)
        << c.name << ": " << c.model;
  // Entries that are none count as absent.
  EXPECT_NO_THROW(build_lm_invoker(rt::Value("google/gemini-x"),
                                   rt::make_map({{"api_key", "k"}, {"base_url", nullptr}})));
}

TEST(Message, TextJoinsTheTextParts) {
  const Message message =
      Message::user(rt::List{"a", rt::Map{{"type", "text"}, {"text", "b"}},
                             rt::Map{{"type", "image_url"}, {"image_url", rt::Map{{"url", "u"}}}}});
  EXPECT_EQ(message.text(), "ab");
  EXPECT_EQ(Message::assistant(std::vector<ToolCall>{{"1", "f", {}}}).content(), rt::Value());
}

}  // namespace
