#include "platform/inference/builder.hpp"

namespace ornil_inference {

LMInvokerPtr make_openai_invoker(InvokerSettings settings) {
  throw ornil::rt::NotImplementedError("the OpenAI back end is not built yet (" + settings.model_id.to_string() + ")");
}

}  // namespace ornil_inference
