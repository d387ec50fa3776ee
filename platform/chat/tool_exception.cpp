/*
 * Takes the error text from the argument before moving it into the member.
 */
#include "platform/chat/tool_exception.hpp"

namespace ornil::lc {

ToolException::ToolException(rt::Value argument, std::exception_ptr cause)
    : rt::Error(argument.str(), std::move(cause)), argument_(std::move(argument)) {}

}  // namespace ornil::lc
