/*
 * Picks the alternative of a union that a map should be read as, or adds one issue saying why none
 * can be picked. TaggedUnionCodec::load calls it once it has found no ready-made object, and the
 * returned index selects the codec that reads the same map.
 */
#include "runtime/value/tagged_union.hpp"

#include <vector>

#include "runtime/value/text_form.hpp"

namespace ornil::rt::detail {

std::optional<size_t> union_alternative(const Value& input, std::string_view key,
                                        std::span<const std::string_view> tags,
                                        std::span<const std::string_view> content_keys, FieldIssues& issues) {
  if (!input.is_map()) {
    issues.add("Input should be a valid dictionary", "dict_type");
    return std::nullopt;
  }
  const Map& map = input.as_map();
  // A tag that is present settles the matter: an unknown one is refused even when the map also
  // carries a content key.
  if (const Value* tag = key.empty() ? nullptr : map.find(key)) {
    if (!tag->is_text()) {
      LocScope at(issues, key);
      issues.add("Input should be a valid string", "string_type");
      return std::nullopt;
    }
    for (size_t i = 0; i < tags.size(); ++i)
      if (tags[i] == tag->as_text()) return i;
    std::string expected;
    for (std::string_view known : tags) expected += (expected.empty() ? "" : ", ") + repr_text(known);
    issues.add("Input tag " + repr_text(tag->as_text()) + " found using " + repr_text(key) +
                   " does not match any of the expected tags: " + expected,
               "union_tag_invalid");
    return std::nullopt;
  }
  // Empty entries are skipped, or a map holding an empty key would match an alternative that has
  // no content key.
  for (size_t i = 0; i < content_keys.size(); ++i)
    if (!content_keys[i].empty() && map.contains(content_keys[i])) return i;
  if (!key.empty()) {
    issues.add("Unable to extract tag using discriminator " + repr_text(key), "union_tag_not_found");
  } else {
    std::vector<std::string_view> keys;
    for (std::string_view content_key : content_keys)
      if (!content_key.empty()) keys.push_back(content_key);
    issues.add("Input should carry " + enum_choices(keys), "missing");
  }
  return std::nullopt;
}

}  // namespace ornil::rt::detail
