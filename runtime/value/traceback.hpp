// The text of a caught error and the errors that caused it, as a log line or report shows it.
//
// C++ keeps no frames with an exception, so the text holds one block per error of the chain: the
// oldest cause first, each later error introduced the way the host language introduces a chained
// cause, and every block a line "TypeName: text" ("TypeName" alone when the text is empty):
//
//   ValueError: bad port
//
//   The above exception was the direct cause of the following exception:
//
//   RuntimeError: could not connect
//
// Causes come from Error::cause() and from std::nested_exception. The text ends with a line feed.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace ornil::rt {

std::string format_exception(const std::exception_ptr& error);

// The error, then its cause, then that one's, as the text above lists them in reverse; a chain
// that loops back on itself is cut where it repeats. Empty for no error.
std::vector<std::exception_ptr> exception_chain(const std::exception_ptr& error);

}  // namespace ornil::rt
