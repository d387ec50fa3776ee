// The name of a C++ type as the system shows it: in type names of records and errors.
#pragma once

#include <string>
#include <typeinfo>

namespace ornil::rt {

// The unqualified, demangled name: "runtime_error" for std::runtime_error, "Pair<ns::A, ns::B>"
// for ns::Pair<ns::A, ns::B> (namespaces inside template arguments stay).
std::string class_name(const std::type_info& type);

}  // namespace ornil::rt
