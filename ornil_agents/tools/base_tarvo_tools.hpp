// The connector tool base: a chat-layer tool that builds its connector client when it is
// constructed, probes the platform before every run and answers from the platform or from a
// fallback. A connector tool overrides _get_data_tarvo (and as a rule _format_response):
//
//   class PullRequests : public BaseTarvoTool {
//    public:
//     PullRequests() : BaseTarvoTool("github_prs", "Reads pull requests", schema) {}
//     rt::Value _get_data_tarvo(const rt::List&, const rt::Map& kwargs) override {
//       return _tarvo_connector->execute_endpoint("github", "get_pull", kwargs).get("data");
//     }
//   };
//
// The probe asks GitHub's "list_projects" for TARVO_PROBE_ORGANIZATION, whatever app the tool reads:
// the platform counts as available when that list has an entry. Run by an agent (ainvoke), the
// probe, the data hooks and the shaping run on the worker pool, so the caller's loop goes on.
#pragma once

#include <string>

#include "ornil_agents/tools/tarvo_tools_interface.hpp"
#include "platform/chat/base_tool.hpp"

namespace ornil_agents::tools {

// The organisation whose project list the probe asks for.
inline constexpr const char* TARVO_PROBE_ORGANIZATION = "ornil-agents";

class BaseTarvoTool : public ornil::lc::BaseTool, public TarvoToolInterface {
 public:
  // Builds the connector client from TARVO_API_BASE_URL() and TARVO_API_KEY(); its ValueError (a
  // setting missing or empty) ends construction. The chat layer refuses an empty name.
  explicit BaseTarvoTool(std::string name = "base_tarvo_tool", std::string description = {},
                         ornil::lc::ToolSchema args_schema = {});

  std::string type_name() const override { return "BaseTarvoTool"; }

  void _init_tarvo_connector() override;
  // False without a connector client; otherwise whether the probe's "data" has an entry, any error
  // counting as unavailable.
  bool _check_tarvo_availability() override;
  // {"output": "TARVO base tool worked!"}, a new mapping each time.
  ornil::rt::Value _get_data_tarvo(const ornil::rt::List& args, const ornil::rt::Map& kwargs) override;
  // {"output": "TARVO Connector is unavailable."}, a new mapping each time.
  ornil::rt::Value _get_data_fallback(const ornil::rt::List& args, const ornil::rt::Map& kwargs) override;
  // Probes, then the platform hook or the fallback hook with the same arguments.
  ornil::rt::Value _get_data(const ornil::rt::List& args, const ornil::rt::Map& kwargs) override;
  // The data itself, unchanged.
  ornil::rt::Value _format_response(const ornil::rt::Value& data) override;

  // Blocking: _format_response of _get_data. Errors of the hooks pass unchanged.
  virtual ornil::rt::Value _run(const ornil::rt::List& args, const ornil::rt::Map& kwargs);
  // _run on the worker pool.
  virtual ornil::rt::Awaitable<ornil::rt::Value> _arun(ornil::rt::List args, ornil::rt::Map kwargs);

 protected:
  // The chat layer's run: the checked arguments as keyword arguments of _arun.
  ornil::rt::Awaitable<ornil::rt::Value> arun(ornil::rt::Map args, ornil::lc::RunnableConfig config) override;
};

}  // namespace ornil_agents::tools
