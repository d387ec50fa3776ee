// hello_world_mem0_coordinator through examples/run_offline: the four turns on the memory stand-in,
// turns 2 and 4 answered from what the memory step recalled; the key in a .env, for the service it
// belongs to; the same turns on a memory service that does not answer (answers without memories,
// exit 0); no MEM0_API_KEY; and, run directly against stand-ins of the test's own, the memory
// identity each start draws.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "examples/local/tests/offline_run.hpp"
#include "tests/fakes/fake_memory_server.hpp"
#include "tests/fakes/fake_model_server.hpp"
#include "tests/fakes/server_thread.hpp"

namespace examples_feature_test {
namespace {

using examples_local_test::last_line;
using examples_local_test::OfflineRun;
using examples_local_test::run_offline;
using examples_local_test::run_program;
using ornil::fakes::FakeMemoryServer;
using ornil::fakes::FakeModelServer;
using ornil::fakes::Script;
using ornil::fakes::ServerThread;

const std::string PROGRAM =
    std::string(ORNIL_BUILD_DIR) + "/examples/feature/mem0_coordinator/hello_world_mem0_coordinator";
const std::string SCRIPT =
    std::string(ORNIL_SOURCE_DIR) + "/examples/feature/mem0_coordinator/model_script.json";

const std::string TURN_1 =
    "--- Turn 1: Memory Introduction ---\n"
    "Q: My name is Alex. I live in Singapore. Please remember this.\n"
    "A: Nice to meet you, Alex! I will remember that you live in Singapore.\n";
const std::string TURN_2 =
    "\n--- Turn 2: Memory Recall & Greeting ---\n"
    "Q: Where do I live, and please greet me by name?\n";
const std::string TURN_3 =
    "\n--- Turn 3: Language & Location Facts ---\n"
    "Q: I want to take vacation to paris, remember this, please translate 'Hello, how are you?' to French,\n"
    "and tell me some general facts about where I live.\n";
const std::string TURN_4 =
    "\n--- Turn 4: Memory Recall of Previous Translation ---\n"
    "Q: Where do I want to go for vacation? and what did i ask you to translate?\n";

TEST(hello_world_mem0_coordinator, four_turns) {
  const OfflineRun run = run_offline({"hello_world_mem0_coordinator"},
                                     {{"MEM0_API_KEY", std::nullopt}, {"MEM0_BASE_URL", std::nullopt}});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out,
            TURN_1 + TURN_2 + "A: Hello Alex! You live in Singapore.\n" + TURN_3 +
                "A: I will remember your vacation to Paris. 'Hello, how are you?' in French is 'Bonjour, "
                "comment allez-vous ?'. As for Singapore, where you live: it is a city-state in Southeast "
                "Asia, known for its port and its food.\n" +
                TURN_4 +
                "A: You want to go to Paris for your vacation, and you asked me to translate 'Hello, how "
                "are you?' to French.\n")
      << run;
  EXPECT_EQ(run.err, "");
}

// A MEM0_API_KEY in the nearest .env counts as set, as it does for the program: the runner starts
// no memory stand-in, and the key goes to the service the reader named, which recalls the turns.
TEST(hello_world_mem0_coordinator, memory_key_in_dotenv) {
  ServerThread<FakeMemoryServer> service;
  service->require_api_key("m0-key-from-the-file");
  ornil::testing::TempDir cwd;
  ornil::testing::TempDir logs;
  std::ofstream(cwd.path() / ".env") << "MEM0_API_KEY=m0-key-from-the-file\n";
  const OfflineRun run = run_offline({"hello_world_mem0_coordinator"},
                                     {{"MEM0_API_KEY", std::nullopt},
                                      {"MEM0_BASE_URL", service->base_url()},
                                      {"ORNIL_FAKES_LOG_DIR", logs.path().string()}},
                                     cwd.path());
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_NE(run.out.find(TURN_2 + "A: Hello Alex! You live in Singapore.\n"), std::string::npos) << run;
  EXPECT_FALSE(std::filesystem::exists(logs.path() / "fake_memory_server.log"))
      << "a memory stand-in started";
}

// Searches and saves fail on every turn: each is only logged, and the turns are answered without
// memories.
TEST(hello_world_mem0_coordinator, a_failing_memory_service) {
  const OfflineRun run =
      run_offline({"hello_world_mem0_coordinator"},
                  {{"MEM0_API_KEY", "a-memory-key"}, {"MEM0_BASE_URL", "http://127.0.0.1:1"}});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out,
            TURN_1 + TURN_2 + "A: I do not know your name or where you live yet.\n" + TURN_3 +
                "A: 'Hello, how are you?' in French is 'Bonjour, comment allez-vous ?'. I do not know "
                "where you live.\n" +
                TURN_4 + "A: I do not remember any vacation plans or translations.\n")
      << run;
  EXPECT_EQ(run.err.find("a-memory-key"), std::string::npos) << "the key is never logged";
}

TEST(hello_world_mem0_coordinator, without_a_memory_key) {
  const OfflineRun run = run_program(PROGRAM, {"--model-url", "http://127.0.0.1:1/v1"},
                                     {{"MEM0_API_KEY", std::nullopt}, {"MEM0_BASE_URL", std::nullopt}});
  EXPECT_EQ(run.status, 1) << run;
  EXPECT_EQ(run.out, "") << "nothing before the first banner";
  EXPECT_EQ(
      last_line(run.err),
      "hello_world_mem0_coordinator: MEM0_API_KEY is required but not set. Add it to your .env file and "
      "environment.")
      << run;
}

// Every save and every search of one start is scoped by one identity, "demo-coordinator-" and 8
// hex digits; the next start draws another, so it cannot recall the first start's memories.
TEST(hello_world_mem0_coordinator, each_start_has_a_memory_identity_of_its_own) {
  ServerThread<FakeModelServer> model;
  model->set_script(Script::from_file(SCRIPT));
  ServerThread<FakeMemoryServer> memory;
  const std::regex identity_form("demo-coordinator-[0-9a-f]{8}");
  std::vector<std::string> identities;
  for (int start = 0; start < 2; ++start) {
    memory->clear_requests();
    const OfflineRun run = run_program(PROGRAM, {"--model-url", model->base_url()},
                                       {{"MEM0_API_KEY", "test-key"}, {"MEM0_BASE_URL", memory->base_url()}});
    EXPECT_EQ(run.status, 0) << run;
    std::set<std::string> saved_under;
    std::size_t searches = 0;
    for (const auto& request : memory->requests()) {
      if (request.path == "/v1/memories/") saved_under.insert(request.body.get("user_id").as_text());
      if (request.path == "/v2/memories/search/") ++searches;
    }
    ASSERT_EQ(saved_under.size(), 1u);
    identities.push_back(*saved_under.begin());
    EXPECT_TRUE(std::regex_match(identities.back(), identity_form)) << identities.back();
    EXPECT_EQ(searches, 4u) << "one recall per turn";
    for (const auto& request : memory->requests()) {
      if (request.path != "/v2/memories/search/") continue;
      EXPECT_NE(request.raw_body.find("\"" + identities.back() + "\""), std::string::npos)
          << request.raw_body;
    }
  }
  EXPECT_NE(identities[0], identities[1]);
}

}  // namespace
}  // namespace examples_feature_test
