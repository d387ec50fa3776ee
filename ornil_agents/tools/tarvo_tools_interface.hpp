// The shape of a connector tool: it holds a connector client, tells whether the platform answers,
// fetches its data from the platform or from a fallback, and shapes the data before returning it.
// Every operation is abstract; the bodies here, reached only by an explicit call of this class's
// version, raise NotImplementedError "<operation> must be implemented by subclasses". The tool's
// name, description and input schema are those of the chat-layer tool it is as well.
#pragma once

#include <memory>

#include "ornil_agents/tools/tarvo_connector.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::tools {

class TarvoToolInterface {
 public:
  virtual ~TarvoToolInterface() = default;

  // The connector client of this tool; empty when it has none.
  std::shared_ptr<TARVOConnector> _tarvo_connector;

  // Creates the connector client and stores it in _tarvo_connector.
  virtual void _init_tarvo_connector() = 0;
  // Whether the platform is available.
  virtual bool _check_tarvo_availability() = 0;
  // The tool's data from the platform, and without it.
  virtual ornil::rt::Value _get_data_tarvo(const ornil::rt::List& args, const ornil::rt::Map& kwargs) = 0;
  virtual ornil::rt::Value _get_data_fallback(const ornil::rt::List& args, const ornil::rt::Map& kwargs) = 0;
  // Decides by availability which of the two to use and returns its data.
  virtual ornil::rt::Value _get_data(const ornil::rt::List& args, const ornil::rt::Map& kwargs) = 0;
  // Shapes the data into the tool's result.
  virtual ornil::rt::Value _format_response(const ornil::rt::Value& data) = 0;

 protected:
  TarvoToolInterface() = default;
};

}  // namespace ornil_agents::tools
