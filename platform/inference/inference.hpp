// The model library in one include: model identifiers, building an invoker, the invokers and their shared
// wire pieces, and ChatOpenAI. A new header of the layer (outside detail/) is added here; the layering
// test checks it.
#pragma once

#include "platform/inference/builder.hpp"
#include "platform/inference/chat_openai.hpp"
#include "platform/inference/google_service_account.hpp"
#include "platform/inference/keyed_invoker.hpp"
#include "platform/inference/lm_invoker.hpp"
#include "platform/inference/lm_output.hpp"
#include "platform/inference/message.hpp"
#include "platform/inference/openai_wire.hpp"
#include "platform/inference/provider_http.hpp"
#include "platform/inference/schema.hpp"
#include "platform/inference/wire_format.hpp"
