// The core library in one include: retry settings, reference chunks, its logger manager, and the event
// emitter with its stream handler. A new header of the layer (outside detail/) is added here; the layering
// test checks it.
#pragma once

#include "platform/core/chunk.hpp"
#include "platform/core/event.hpp"
#include "platform/core/logger_manager.hpp"
#include "platform/core/retry.hpp"
#include "platform/core/stream_event_handler.hpp"
