// The key never leaves the model library: every back end, plain and streamed, against a server
// that quotes the request's headers (and so the key) in each kind of bad reply, as a misconfigured
// gateway or a debugging proxy may.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/inference/chat_openai.hpp"
#include "platform/inference/lm_invoker.hpp"
#include "runtime/http/server.hpp"
#include "tests/platform_inference/provider_test_support.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace asio = boost::asio;
namespace lc = ornil::lc;
namespace logging = ornil::rt::logging;

using namespace provider_test;

constexpr std::string_view kSecret = "KEY-7d1e9c53b0a24f6e8a1b";
// A key as some providers issue them, with "/" and "+" that JSON may write escaped.
constexpr std::string_view kSlashedSecret = "sk-Xy12/AbCd+Ef/9876543210";

// `text` with the JSON escapes \/ and \u00XX written back as the characters they stand for.
std::string json_unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\\/") == 0) {
      out += '/';
      ++i;
    } else if (text.compare(i, 4, "\\u00") == 0 && i + 6 <= text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 4, 2), nullptr, 16));
      i += 5;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Whether any 6 characters of the key show in `text`, escaped or not.
bool leaks_key(const std::string& text, std::string_view secret = kSecret) {
  const std::string plain = json_unescaped(text);
  for (std::size_t at = 0; at + 6 <= secret.size(); ++at)
    if (plain.find(secret.substr(at, 6)) != std::string::npos) return true;
  return false;
}

// One bad reply: its status and type, and its body, where "{headers}" stands for the request's
// headers ("name=value, ..." with no quotes, so that it fits into a JSON text), "{headers-slashed}"
// for them with each "/" written "\/", "{headers-unicode}" with every character but letters and
// digits written "\u00XX", and "{cut}" for the spaces that put the key across the place where an
// error excerpt is cut.
struct BadReply {
  int status;
  std::string content_type;
  std::string body;
  std::string location = {};  // sent as the Location header when given
};

class EchoServer {
 public:
  explicit EchoServer(asio::any_io_executor executor) : server_(std::move(executor)) {
    for (const char* path :
         {"/v1/chat/completions", "/{prefix}/v1/chat/completions",
          "/openai/deployments/{name}/chat/completions", "/v1/messages", "/v1beta/models/{call}"})
      server_.route("POST", path, [this](const rt::HttpServerRequest& request) { return answer(request); });
  }
  std::uint16_t start() { return server_.start(); }
  asio::awaitable<void> stop() { return server_.stop(std::chrono::milliseconds(100)); }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

  void reply_with(BadReply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  // How many requests it has answered.
  int answered() const { return answered_; }

 private:
  asio::awaitable<rt::HttpResponse> answer(const rt::HttpServerRequest& request) {
    BadReply reply;
    {
      std::lock_guard lock(mutex_);
      reply = reply_;
    }
    std::string headers;
    for (const auto& [name, value] : request.headers) headers += name + "=" + value + ", ";
    std::string body = reply.body;
    replace(body, "{headers}", headers);
    replace(body, "{headers-slashed}", slashed(headers));
    replace(body, "{headers-unicode}", unicode_escaped(headers));
    if (std::size_t cut = body.find("{cut}"); cut != std::string::npos) {
      body.erase(cut, 5);
      // The excerpt of a reply keeps 200 characters: the key starts ten before.
      const std::size_t key_at = body.find(kSecret);
      if (key_at < 190) body.insert(cut, 190 - key_at, ' ');
    }
    rt::Headers reply_headers{{"Content-Type", reply.content_type}};
    if (!reply.location.empty()) reply_headers.set("Location", reply.location);
    ++answered_;
    co_return rt::HttpResponse(reply.status, "", std::move(reply_headers), body);
  }

  static void replace(std::string& text, std::string_view from, const std::string& to) {
    if (std::size_t at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
  }
  static std::string slashed(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '/' ? std::string("\\/") : std::string(1, c);
    return out;
  }
  static std::string unicode_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
      out += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : std::string(escape);
    }
    return out;
  }

  rt::HttpServer server_;
  std::mutex mutex_;
  BadReply reply_;
  std::atomic<int> answered_ = 0;
};

struct BackEnd {
  const char* name;
  std::function<rt::Value(const std::string& base_url)> model;
  bool key_by_base_url;  // the credentials carry the server's URL
};

const std::vector<BackEnd>& back_ends() {
  static const std::vector<BackEnd> all{
      {"OpenAI-compatible",
       [](const std::string& base) { return rt::Value("openai-compatible/m@" + base + "/v1"); }, false},
      {"Azure", [](const std::string& base) { return rt::Value("azure-openai/deployment@" + base); }, false},
      {"Anthropic", [](const std::string&) { return rt::Value("anthropic/claude-test"); }, true},
      {"Google", [](const std::string&) { return rt::Value("google/gemini-test"); }, true},
  };
  return all;
}

const std::vector<std::pair<const char*, BadReply>>& bad_replies() {
  static const std::vector<std::pair<const char*, BadReply>> all{
      {"200, not JSON", {200, "text/html", "<html><body>Bad gateway; you sent {headers}</body></html>"}},
      {"200, not JSON, the key where the excerpt is cut", {200, "text/plain", "{cut}{headers}"}},
      {"200, JSON without the expected content", {200, "application/json", R"({"echo":"{headers}"})"}},
      {"200, a JSON error",
       {200, "application/json",
        R"({"type":"error","error":{"type":"invalid_request_error","code":400,"message":"{headers}"}})"}},
      {"200, an event stream of JSON", {200, "text/event-stream", "data: {\"echo\":\"{headers}\"}\n\n"}},
      {"200, an event stream of text", {200, "text/event-stream", "data: you sent {headers}\n\n"}},
      {"400 quoting the headers", {400, "application/json", R"({"error":{"message":"{headers}"}})"}},
      {"500 quoting the headers, retried", {500, "text/plain", "{headers}"}},
  };
  return all;
}

rt::Map one_quick_retry() {
  return rt::Map{
      {"retry_config",
       rt::make_map({{"max_retries", 1}, {"timeout", 20.0}, {"base_delay", 0.001}, {"max_delay", 0.002}})}};
}

// The back end's invoker for the echo server at `base_url`, holding `key`, retrying once.
LMInvokerPtr invoker_holding(const BackEnd& back_end, std::string_view key, const std::string& base_url) {
  const rt::Value credentials = back_end.key_by_base_url
                                    ? rt::make_map({{"api_key", std::string(key)}, {"base_url", base_url}})
                                    : rt::Value(std::string(key));
  return build_lm_invoker(back_end.model(base_url), credentials, one_quick_retry());
}

TEST(KeyRedaction, NoErrorOrLogLineOfAnyBackEndHoldsTheKey) {
  ServerThread<EchoServer> server;
  ornil::testing::LogCapture logs(logging::get_logger("ornil_inference"), logging::DEBUG);
  for (const BackEnd& back_end : back_ends()) {
    LMInvokerPtr invoker = invoker_holding(back_end, kSecret, server->base_url());
    for (const auto& [reply_name, reply] : bad_replies()) {
      for (bool streamed : {false, true}) {
        const std::string name =
            std::string(back_end.name) + ", " + reply_name + (streamed ? ", streamed" : ", plain");
        server->reply_with(reply);
        logs.handler().clear();
        StreamCapture capture;
        std::string text;
        try {
          rt::run(invoker->invoke({Message::user("hi")}, streamed ? capture.emitter : nullptr));
          ADD_FAILURE() << name << ": no error";
        } catch (const ModelError& error) {
          text = error.what();
        }
        EXPECT_FALSE(leaks_key(text)) << name << ": " << text;
        for (const std::string& line : logs.handler().messages())
          EXPECT_FALSE(leaks_key(line)) << name << ": " << line;
      }
    }
  }
}

TEST(KeyRedaction, AKeyEchoedJsonEscapedIsMaskedInEveryBackEnd) {
  ServerThread<EchoServer> server;
  ornil::testing::LogCapture logs(logging::get_logger("ornil_inference"), logging::DEBUG);
  const std::pair<const char*, BadReply> replies[] = {
      {"401 writing \"/\" as \"\\/\"",
       {401, "application/json", R"({"error":{"message":"Invalid key: {headers-slashed}"}})"}},
      {"401 writing characters as \\u escapes",
       {401, "application/json", R"({"error":{"message":"Invalid key: {headers-unicode}"}})"}},
      {"200 quoting the escaped key in what it cannot read", {200, "text/plain", "{headers-slashed}"}},
  };
  for (const BackEnd& back_end : back_ends()) {
    LMInvokerPtr invoker = invoker_holding(back_end, kSlashedSecret, server->base_url());
    for (const auto& [reply_name, reply] : replies) {
      const std::string name = std::string(back_end.name) + ", " + reply_name;
      server->reply_with(reply);
      logs.handler().clear();
      const ModelFailure failure = model_failure([&] { rt::run(invoker->invoke({Message::user("hi")})); });
      EXPECT_FALSE(leaks_key(failure.text, kSlashedSecret)) << name << ": " << failure.text;
      EXPECT_TRUE(contains(failure.text, "***")) << name << ": " << failure.text;
      for (const std::string& line : logs.handler().messages())
        EXPECT_FALSE(leaks_key(line, kSlashedSecret)) << name << ": " << line;
    }
  }
}

TEST(KeyRedaction, ChatOpenAIFailuresHoldNoKey) {
  ServerThread<EchoServer> server;
  ChatOpenAI chat(ChatOpenAISettings{
      .model = "m", .base_url = server->base_url() + "/v1", .api_key = std::string(kSecret)});
  for (const auto& [reply_name, reply] : bad_replies()) {
    server->reply_with(reply);
    try {
      rt::run(chat.ainvoke({std::make_shared<lc::HumanMessage>("hi")}));
      ADD_FAILURE() << reply_name << ": no error";
    } catch (const ModelError& error) {
      EXPECT_FALSE(leaks_key(error.what())) << reply_name << ": " << error.what();
    }
  }
}

TEST(KeyRedaction, AKeyInTheUrlAndTheBodyIsMaskedInBoth) {
  ServerThread<EchoServer> server;
  // Some gateways take the key in the path; the error names the URL and quotes the body.
  const std::string base = server->base_url() + "/" + std::string(kSecret) + "/v1";
  LMInvokerPtr invoker = build_lm_invoker(rt::Value("openai-compatible/m@" + base),
                                          rt::Value(std::string(kSecret)), one_quick_retry());
  server->reply_with({401, "application/json", R"({"error":{"message":"bad key: {headers}"}})"});
  const ModelFailure failure = model_failure([&] { rt::run(invoker->invoke({Message::user("hi")})); });
  EXPECT_EQ(failure.status, 401);
  EXPECT_FALSE(leaks_key(failure.text)) << failure.text;
  EXPECT_TRUE(contains(failure.text, "HTTP 401 from " + server->base_url() + "/***/v1/chat/completions: "))
      << failure.text;
  EXPECT_TRUE(contains(failure.text, "Bearer ***")) << failure.text;
}

// A model call's client follows no redirect: a 3xx is an error, not retried, that names the status
// and where it pointed (here a URL holding the key, in its path and its query), rather than a
// failure to read its body as the answer.
TEST(KeyRedaction, ARedirectNamesItsStatusAndWhereItPointedWithoutTheKey) {
  ServerThread<EchoServer> server;
  const std::string key(kSecret);
  server->reply_with({307, "text/plain", "", "https://elsewhere.example/" + key + "/v1?key=" + key});
  const std::string pointed =
      ": it points to 'https://elsewhere.example/***/v1?key=***', and a model call follows no redirect";
  const auto expect_redirect_error = [&](const std::string& name, const auto& call) {
    const int before = server->answered();
    const ModelFailure failure = model_failure(call);
    EXPECT_EQ(failure.status, 307) << name;
    EXPECT_TRUE(contains(failure.text, "HTTP 307 from " + server->base_url() + "/"))
        << name << ": " << failure.text;
    EXPECT_TRUE(contains(failure.text, pointed)) << name << ": " << failure.text;
    EXPECT_FALSE(leaks_key(failure.text)) << name << ": " << failure.text;
    EXPECT_EQ(server->answered() - before, 1) << name;
  };
  for (const BackEnd& back_end : back_ends()) {
    LMInvokerPtr invoker = invoker_holding(back_end, kSecret, server->base_url());
    for (bool streamed : {false, true}) {
      StreamCapture capture;
      expect_redirect_error(std::string(back_end.name) + (streamed ? ", streamed" : ", plain"), [&] {
        rt::run(invoker->invoke({Message::user("hi")}, streamed ? capture.emitter : nullptr));
      });
    }
  }
  ChatOpenAI chat(ChatOpenAISettings{.model = "m", .base_url = server->base_url() + "/v1", .api_key = key});
  expect_redirect_error("ChatOpenAI",
                        [&] { rt::run(chat.ainvoke({std::make_shared<lc::HumanMessage>("hi")})); });
}

TEST(KeyRedaction, RedactSecretMasksEveryOccurrenceAndACutStart) {
  struct Case {
    const char* text;
    const char* redacted;
  } cases[] = {
      {"a sk-123456 b sk-123456", "a *** b ***"},
      {"key sk-123456 cut at sk-1234...", "key *** cut at ***..."},
      {"too short a start: sk-...", "too short a start: sk-..."},
      {"no key here...", "no key here..."},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_secret(c.text, "sk-123456"), c.redacted) << c.text;
  EXPECT_EQ(redact_secret("nothing to hide", ""), "nothing to hide");
}

TEST(KeyRedaction, RedactSecretMasksTheKeyWrittenWithJsonEscapes) {
  // A JSON body may write any character of the key as \uXXXX, and "/" as \/ too.
  struct Case {
    const char* text;
    const char* redacted;
  } cases[] = {
      {R"(Bearer sk-Xy12\/AbCd\/99)", "Bearer ***"},
      {R"(Bearer sk-Xy12\u002fAbCd\u002F99)", "Bearer ***"},
      {R"("\u0073\u006b\u002d\u0058\u0079\u0031\u0032\u002f\u0041\u0062\u0043\u0064\u002f\u0039\u0039")",
       R"("***")"},
      {R"(as sent sk-Xy12/AbCd/99, echoed sk-Xy12\/AbCd\/99)", "as sent ***, echoed ***"},
      {R"(cut short: sk-Xy12\/Ab...)", "cut short: ***..."},
      {R"(cut inside an escape: sk-Xy12\u00...)", "cut inside an escape: ***..."},
      {R"(cut inside an escape: sk-Xy12\...)", "cut inside an escape: ***..."},
      {R"(another key: sk-Xy12\/AbCe\/99)", R"(another key: sk-Xy12\/AbCe\/99)"},
      {R"(an escape of another character: sk-Xy12\u002eAbCd/99)",
       R"(an escape of another character: sk-Xy12\u002eAbCd/99)"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_secret(c.text, "sk-Xy12/AbCd/99"), c.redacted) << c.text;
  // A key holding a quote or a backslash is found in its escaped form too.
  EXPECT_EQ(redact_secret(R"({"key": "k\"ey\\12345"})", R"(k"ey\12345)"), R"({"key": "***"})");
  // And one beyond ASCII, in one escape or in a surrogate pair of them.
  EXPECT_EQ(redact_secret(R"(k\u00e9y-12345)", "kéy-12345"), "***");
  EXPECT_EQ(redact_secret(R"(k\ud83d\ude00y-12345)", "k😀y-12345"), "***");
}

}  // namespace
