// Raw data read from somewhere, with what is known of it: its mime type, where it came from and
// any further facts. Its data is a text or bytes, kept as it came.
//
//   Blob blob = Blob::from_data(rt::Bytes(png), "image/png", "demo://image/1", rt::Map{{"uri", uri}});
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "runtime/value/value.hpp"

namespace ornil::lc {

struct Blob {
  using Data = std::variant<std::string, rt::Bytes>;

  Data data;
  std::optional<std::string> mime_type;
  std::optional<std::string> path;
  rt::Map metadata;

  static Blob from_data(Data data, std::optional<std::string> mime_type, std::optional<std::string> path,
                        rt::Map metadata);

  // The data's bytes: a text's UTF-8, or the bytes themselves.
  const std::string& as_bytes() const noexcept;
};

}  // namespace ornil::lc
