#include "platform/chat/tool_exception.hpp"

namespace lc {

ToolException::ToolException(rt::Value argument, std::exception_ptr cause)
    : rt::Error(argument.str(), std::move(cause)), argument_(std::move(argument)) {}

}  // namespace lc
