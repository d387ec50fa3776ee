// What the kit's tools share: a name the model calls them by, a description, a declaration of their
// parameters, and a run that gets the call's arguments and the context of the call.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/inference/lm_invoker.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/value/value.hpp"

namespace ornil::adk {

// The context of one tool call. A tool that needs the user's authorisation before it can do its
// work calls request_credential: the runner then asks the user for it once the call's response is
// in, and ends the run.
class ToolContext {
 public:
  explicit ToolContext(std::string function_call_id) : function_call_id(std::move(function_call_id)) {}

  std::string function_call_id;

  // `auth_config` is the request as the client will see it, e.g. {"exchanged_auth_credential":
  // {"oauth2": {"auth_uri": "https://..."}}}.
  void request_credential(rt::Value auth_config) { requested_auth_config_ = std::move(auth_config); }
  const std::optional<rt::Value>& requested_auth_config() const noexcept { return requested_auth_config_; }

 private:
  std::optional<rt::Value> requested_auth_config_;
};

class BaseTool : public rt::Object {
 public:
  std::string name;  // writable: an agent may rename a tool before it builds its kit agent
  std::string description;

  // The tool as the model sees it: name, description and the JSON schema of its arguments.
  ornil_inference::ToolDefinition declaration() const { return {name, description, parameters()}; }
  // An "object" JSON schema.
  virtual rt::Map parameters() const = 0;

  // The result of one call; a result that is not a map reaches the model as {"result": <value>}.
  // Errors propagate to the runner's reader.
  virtual rt::Awaitable<rt::Value> run_async(rt::Map args, std::shared_ptr<ToolContext> context) = 0;

  std::string type_name() const override { return "BaseTool"; }

 protected:
  BaseTool(std::string name, std::string description)
      : name(std::move(name)), description(std::move(description)) {}
};

using ToolPtr = std::shared_ptr<BaseTool>;

}  // namespace ornil::adk
