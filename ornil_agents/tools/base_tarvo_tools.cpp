#include "ornil_agents/tools/base_tarvo_tools.hpp"

#include "ornil_agents/tools/constants.hpp"
#include "runtime/async/to_thread.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::tools {

namespace rt = ornil::rt;
namespace lc = ornil::lc;

BaseTarvoTool::BaseTarvoTool(std::string name, std::string description, lc::ToolSchema args_schema)
    : lc::BaseTool(std::move(name), std::move(description), std::move(args_schema)) {
  // A constructor reaches this class's own version; a subclass with its own connector sets it in
  // its constructor.
  BaseTarvoTool::_init_tarvo_connector();
}

void BaseTarvoTool::_init_tarvo_connector() {
  _tarvo_connector = std::make_shared<TARVOConnector>(TARVO_API_BASE_URL(), TARVO_API_KEY());
}

bool BaseTarvoTool::_check_tarvo_availability() {
  std::shared_ptr<TARVOConnector> connector = _tarvo_connector;
  if (!connector) return false;
  try {
    rt::Value result = connector->execute_endpoint(
        std::string(value(Action::GITHUB)), std::string(value(GitHubEndpoint::LIST_PROJECTS)),
        rt::make_map({{"organization", TARVO_PROBE_ORGANIZATION}}));
    const rt::Value* data = result.find("data");
    if (!data) return false;
    if (data->is_list()) return !data->as_list().empty();
    if (data->is_map()) return !data->as_map().empty();
    if (data->is_text()) return !data->as_text().empty();
    return false;
  } catch (...) {
    rt::current_ordinary_error();  // cancellation passes on
    return false;
  }
}

rt::Value BaseTarvoTool::_get_data_tarvo(const rt::List&, const rt::Map&) {
  return rt::make_map({{"output", "TARVO base tool worked!"}});
}

rt::Value BaseTarvoTool::_get_data_fallback(const rt::List&, const rt::Map&) {
  return rt::make_map({{"output", "TARVO Connector is unavailable."}});
}

rt::Value BaseTarvoTool::_get_data(const rt::List& args, const rt::Map& kwargs) {
  if (_check_tarvo_availability()) return _get_data_tarvo(args, kwargs);
  return _get_data_fallback(args, kwargs);
}

rt::Value BaseTarvoTool::_format_response(const rt::Value& data) { return data; }

rt::Value BaseTarvoTool::_run(const rt::List& args, const rt::Map& kwargs) {
  return _format_response(_get_data(args, kwargs));
}

rt::Awaitable<rt::Value> BaseTarvoTool::_arun(rt::List args, rt::Map kwargs) {
  // The probe and the fetch block until the platform answers: off the loop. A cancelled caller
  // returns at once while the work runs on, so a tool held by a shared_ptr is kept alive until then.
  auto run = [this, keep = weak_from_this().lock(), args = std::move(args), kwargs = std::move(kwargs)] {
    return _run(args, kwargs);
  };
  co_return co_await rt::to_thread(std::move(run));
}

rt::Awaitable<rt::Value> BaseTarvoTool::arun(rt::Map args, lc::RunnableConfig) {
  rt::List positional;
  co_return co_await _arun(std::move(positional), std::move(args));
}

}  // namespace ornil_agents::tools
