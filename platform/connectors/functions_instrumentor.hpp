// Tracing of chosen operations. Operations are named "<Class>.<operation>", after the class that
// defines them; an operation consults is_instrumented when it runs to decide whether to open a span.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvo_core {

struct InstrumentedOperation {
  std::string qualified_name;  // "BaseAgent.arun"
};

class TARVOFunctionsInstrumentor {
 public:
  // Each listed operation is traced from now on. An operation listed more than once, or again in
  // a later call, is traced once.
  void instrument(const std::vector<InstrumentedOperation>& methods);
};

bool is_instrumented(std::string_view qualified_name);

}  // namespace tarvo_core
