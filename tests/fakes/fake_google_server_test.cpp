// The Google format server as a program, spoken to with the runtime's HTTP client as the model
// library's Google invoker speaks.
#include "tests/fakes/fake_google_server.hpp"

#include <gtest/gtest.h>

#include <string>

#include "runtime/http/client.hpp"
#include "runtime/value/json.hpp"
#include "tests/runtime/http_test_support.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/listening_server.hpp"
#include "tests/support/scoped_env.hpp"

namespace ornil::fakes {
namespace {

using rt::testing::run;

rt::Value user_text(const std::string& text) {
  return rt::make_map({{"role", "user"}, {"parts", rt::make_list({rt::make_map({{"text", text}})})}});
}
std::string answer_text(const rt::HttpResponse& response) {
  const rt::Value body = rt::parse_json(response.body);
  return body.get("candidates")
      .as_list()
      .at(0)
      .get("content")
      .get("parts")
      .as_list()
      .at(0)
      .get("text")
      .as_text();
}

constexpr const char* kScript = R"({"rules": [{"contains": "forecast", "reply": {"content": "Sunny."}}]})";

// The program: serves the script on the port it was given and says where, in the form the model
// library's Google credentials take as their base URL.
TEST(FakeGoogleServerProgram, ServesItsScriptAndSaysWhere) {
  ornil::testing::TempDir dir;
  const std::string script = dir.write("script.json", kScript).string();
  ornil::testing::ListeningServer program(FAKE_GOOGLE_SERVER,
                                          {"--host", "127.0.0.1", "--port", "0", "--script", script});
  const std::string& base_url = program.url();
  ASSERT_EQ(base_url.rfind("http://127.0.0.1:", 0), 0u) << base_url;
  EXPECT_EQ(base_url.find('/', std::string("http://").size()), std::string::npos)
      << "a bare origin: " << base_url;

  boost::asio::io_context io;
  rt::HttpClient client;
  const rt::Value body = rt::make_map({{"contents", rt::make_list({user_text("forecast?")})}});
  const rt::HttpResponse response =
      run(io, client.request({"POST", base_url + "/v1beta/models/gemini-2.0-flash:generateContent",
                              rt::Headers{{"Content-Type", "application/json"}}, rt::dump_json(body)}));
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(answer_text(response), "Sunny.");

  ornil::testing::ChildProcess refused(FAKE_GOOGLE_SERVER,
                                       {"--script", (dir.path() / "missing.json").string()},
                                       {.cwd = {}, .env = {}, .capture_stderr = true});
  refused.read_all();
  EXPECT_NE(refused.wait(), 0) << "a script that cannot be read stops the program";
}

}  // namespace
}  // namespace ornil::fakes
