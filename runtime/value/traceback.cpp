/*
 * Walks from a caught error to its causes and prints them oldest first. The chain is gathered
 * newest first, one cause_of() step at a time, and format_exception reads it backwards.
 */
#include "runtime/value/traceback.hpp"

#include <vector>

#include "runtime/value/errors.hpp"

namespace ornil::rt {

namespace {

// Rethrowing gives access to the object behind the pointer, so error must not be null; the loop in
// exception_chain tests that before each call. A null result ends the loop.
std::exception_ptr cause_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    // An explicit cause wins over a nested exception carried by the same error.
    if (e.cause()) return e.cause();
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e)) return nested->nested_ptr();
  } catch (const std::nested_exception& e) {
    return e.nested_ptr();
  } catch (...) {
  }
  return nullptr;
}

}  // namespace

// A chain that loops back on itself is cut where it repeats, as the host does.
std::vector<std::exception_ptr> exception_chain(const std::exception_ptr& error) {
  std::vector<std::exception_ptr> chain;
  for (auto current = error; current; current = cause_of(current)) {
    for (const auto& seen : chain)
      if (seen == current) return chain;
    chain.push_back(current);
  }
  return chain;
}

std::string format_exception(const std::exception_ptr& error) {
  if (!error) return "NoneType: None\n";
  auto chain = exception_chain(error);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (it != chain.rbegin())
      out += "\nThe above exception was the direct cause of the following exception:\n\n";
    out += error_type_name(*it);
    std::string text = error_text(*it);
    if (!text.empty()) out += ": " + text;
    out += '\n';
  }
  return out;
}

}  // namespace ornil::rt
