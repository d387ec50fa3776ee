#include "platform/inference/builder.hpp"

namespace ornil_inference {

LMInvokerPtr make_anthropic_invoker(InvokerSettings settings) {
  throw ornil::rt::NotImplementedError("the Anthropic back end is not built yet (" + settings.model_id.to_string() + ")");
}

}  // namespace ornil_inference
