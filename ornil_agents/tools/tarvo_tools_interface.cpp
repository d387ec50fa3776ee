/*
 * Gives the six abstract operations of the connector tool interface bodies that throw an error
 * naming the operation. C++ allows a pure virtual function to have a body, yet a derived class
 * must still override each of them before it can be instantiated.
 */
#include "ornil_agents/tools/tarvo_tools_interface.hpp"

#include "runtime/value/errors.hpp"

namespace ornil_agents::tools {

namespace rt = ornil::rt;

void TarvoToolInterface::_init_tarvo_connector() {
  throw rt::NotImplementedError("_init_tarvo_connector must be implemented by subclasses");
}

bool TarvoToolInterface::_check_tarvo_availability() {
  throw rt::NotImplementedError("_check_tarvo_availability must be implemented by subclasses");
}

// The parameters are unnamed because the body reads neither, and no return is needed after the
// throw.
rt::Value TarvoToolInterface::_get_data_tarvo(const rt::List&, const rt::Map&) {
  throw rt::NotImplementedError("_get_data_tarvo must be implemented by subclasses");
}

rt::Value TarvoToolInterface::_get_data_fallback(const rt::List&, const rt::Map&) {
  throw rt::NotImplementedError("_get_data_fallback must be implemented by subclasses");
}

rt::Value TarvoToolInterface::_get_data(const rt::List&, const rt::Map&) {
  throw rt::NotImplementedError("_get_data must be implemented by subclasses");
}

rt::Value TarvoToolInterface::_format_response(const rt::Value&) {
  throw rt::NotImplementedError("_format_response must be implemented by subclasses");
}

}  // namespace ornil_agents::tools
