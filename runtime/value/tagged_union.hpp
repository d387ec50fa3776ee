// Unions of records told apart by one key of their map form ({"type": "text", ...}), as protocols
// write them: the field codec of a std::variant whose alternatives are records, from a table of tags.
//
//   using ContentBlock = std::variant<TextContent, ImageContent>;
//   inline constexpr rt::UnionTags<2> kContentBlockTags{
//       .name = "ContentBlock", .key = "type", .tags = {"text", "image"}};
//   template <>
//   struct rt::FieldCodec<ContentBlock> : rt::TaggedUnionCodec<ContentBlock, kContentBlockTags> {};
//
//   ContentBlock block = rt::validate<ContentBlock>(value);  // ValidationError titled "ContentBlock"
//
// Reading takes an object of one of the alternatives as it is (a copy). A map is read as the
// alternative its tag names; a map without the tag key, as the first alternative whose content key
// it carries, when the union names content keys. Refusals, in the form every record's are:
//   not a map                        "Input should be a valid dictionary"                   dict_type
//   a tag that is not a text         "Input should be a valid string", under the key       string_type
//   an unknown tag                   "Input tag 'x' found using 'type' does not match any of the
//                                    expected tags: 'text', 'image'"                  union_tag_invalid
//   no tag and no content key        "Unable to extract tag using discriminator 'type'"
//                                                                                   union_tag_not_found
//                                    (a union without a tag key: "Input should carry 'text' or
//                                    'blob'", missing)
// and the alternative's own failures, located as `errors_at` says. Writing gives the alternative's
// own form.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <variant>

#include "runtime/value/record.hpp"
#include "runtime/value/value.hpp"

namespace ornil::rt {

// Where the failures of the chosen alternative are located.
enum class UnionErrorsAt {
  Union,        // where the union itself is ("parts.0.text")
  Tag,          // under the alternative's tag ("content.0.image.mimeType")
  Alternative,  // under the alternative's type name ("contents.0.BlobResourceContents.blob")
};

template <size_t N>
struct UnionTags {
  std::string_view name = {};  // the union in errors: a ValidationError's title, a field's label
  std::string_view key = {};   // the tag key; empty when only the content keys tell the alternatives apart
  std::array<std::string_view, N> tags = {};          // each alternative's tag, in the variant's order
  std::array<std::string_view, N> content_keys = {};  // each alternative's content key, or empty
  UnionErrorsAt errors_at = UnionErrorsAt::Tag;
};

namespace detail {

// The index of the alternative that `input` names, or nullopt after adding why there is none.
std::optional<size_t> union_alternative(const Value& input, std::string_view key,
                                        std::span<const std::string_view> tags,
                                        std::span<const std::string_view> content_keys, FieldIssues& issues);

}  // namespace detail

template <class Variant, const auto& Tags>
struct TaggedUnionCodec {
  static_assert(std::variant_size_v<Variant> == Tags.tags.size(), "one tag per alternative");

  static std::string label() { return std::string(Tags.name); }

  static bool exact(const Value& v) { return take_object(v, nullptr); }

  static bool load(const Value& input, Variant& out, FieldIssues& issues) {
    if (take_object(input, &out)) return true;
    std::optional<size_t> index =
        detail::union_alternative(input, Tags.key, Tags.tags, Tags.content_keys, issues);
    return index &&
           load_at(*index, input, out, issues, std::make_index_sequence<std::variant_size_v<Variant>>());
  }

  static Value read(const Variant& v, const DumpOptions* dump) {
    return std::visit([dump](const auto& x) { return FieldCodec<std::decay_t<decltype(x)>>::read(x, dump); },
                      v);
  }
  static void write(const Variant& v, JsonWriter& out, const DumpOptions& dump) {
    std::visit([&](const auto& x) { detail::write_dumped(x, out, dump); }, v);
  }

 private:
  // An alternative given as an object is taken as it is; only its own type counts, not one derived
  // from it.
  template <size_t I = 0>
  static bool take_object(const Value& input, Variant* out) {
    if constexpr (I < std::variant_size_v<Variant>) {
      using Alternative = std::variant_alternative_t<I, Variant>;
      if (auto same = input.object_as<Alternative>(); same && typeid(*same) == typeid(Alternative)) {
        if (out) out->template emplace<I>(*same);
        return true;
      }
      return take_object<I + 1>(input, out);
    } else {
      return false;
    }
  }

  template <size_t... I>
  static bool load_at(size_t index, const Value& input, Variant& out, FieldIssues& issues,
                      std::index_sequence<I...>) {
    bool ok = false;
    (void)((index == I && (ok = load_one<I>(input, out, issues), true)) || ...);
    return ok;
  }

  template <size_t I>
  static bool load_one(const Value& input, Variant& out, FieldIssues& issues) {
    using Alternative = std::variant_alternative_t<I, Variant>;
    std::optional<LocScope> at;
    if constexpr (Tags.errors_at == UnionErrorsAt::Tag) at.emplace(issues, Tags.tags[I]);
    if constexpr (Tags.errors_at == UnionErrorsAt::Alternative)
      at.emplace(issues, FieldCodec<Alternative>::label());
    // Read in place: what a failed read leaves there is thrown away with the whole input.
    return FieldCodec<Alternative>::load(input, out.template emplace<I>(), issues);
  }
};

}  // namespace ornil::rt
