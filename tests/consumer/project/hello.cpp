// A first program on ornil_agents: a state graph of one node, run from main on the library's loop.
#include <iostream>

#include "ornil_agents/utils.hpp"
#include "platform/graph/graph.hpp"
#include "runtime/async.hpp"

namespace rt = ornil::rt;
namespace lg = ornil::lg;

rt::Awaitable<rt::Value> greet(rt::Value state, ornil::lc::RunnableConfig) {
  co_return rt::Value::map({{"greeting", "Hello, " + state.at("name").as_text() + "!"}});
}

rt::Awaitable<int> amain() {
  lg::StateGraph graph(lg::StateSchema().last_value("name").last_value("greeting"));
  graph.add_node("greet", greet);
  graph.set_entry_point("greet");
  auto app = graph.compile();
  rt::Value input = rt::Value::map({{"name", "agents"}});
  rt::Value state = co_await app->ainvoke(input);
  ornil_agents::utils::LoggerManager().get_logger("hello").info("graph done");
  std::cout << state.at("greeting").as_text() << "\n";
  co_return 0;
}

int main() { return rt::run(amain()); }
