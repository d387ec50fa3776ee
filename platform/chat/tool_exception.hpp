// The error a tool raises to say "this call failed, tell the model why": its text becomes the
// tool's result where the caller chooses so (BaseTool::handle_tool_error), rather than ending the run.
#pragma once

#include "runtime/value/errors.hpp"
#include "runtime/value/value.hpp"

namespace ornil::lc {

class ToolException : public rt::Error {
 public:
  // The argument may be any value; the error's text is its str() form (a text as it is, a list of
  // texts as the host prints a list).
  explicit ToolException(rt::Value argument, std::exception_ptr cause = nullptr);
  std::string_view type_name() const noexcept override { return "ToolException"; }
  const rt::Value& argument() const noexcept { return argument_; }

 private:
  rt::Value argument_;
};

}  // namespace ornil::lc
