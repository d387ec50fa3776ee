#include "platform/inference/builder.hpp"

namespace ornil_inference {

LMInvokerPtr make_google_invoker(InvokerSettings settings) {
  throw ornil::rt::NotImplementedError("the Google back end is not built yet (" + settings.model_id.to_string() + ")");
}

}  // namespace ornil_inference
