// Readable thinking-and-activity messages of tool and sub-agent activity.
#include "ornil_agents/utils/metadata_thinking.hpp"

#include <utility>

#include "ornil_agents/utils/metadata_builders.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/text/utf8.hpp"

namespace ornil_agents::utils {

namespace rt = ornil::rt;

namespace {

namespace unicode = rt::unicode;

// Puts each named value in place of its "{name}" in one pass over the template, so a value that
// itself holds braces is inserted verbatim.
std::string fill_template(std::string_view templ,
                          std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  size_t i = 0;
  while (i < templ.size()) {
    bool replaced = false;
    if (templ[i] == '{') {
      for (const auto& [name, value] : values) {
        // The length test comes before the closing brace is read, so a template that ends inside a
        // placeholder is not read past its end.
        if (templ.compare(i + 1, name.size(), name) == 0 && i + 1 + name.size() < templ.size() &&
            templ[i + 1 + name.size()] == '}') {
          out += value;
          // Skips the name and its two braces. The scan goes on in the template, not in the
          // inserted text: "a{x}b" with x = "{x}" gives "a{x}b" and stops there.
          i += name.size() + 2;
          replaced = true;
          break;
        }
      }
    }
    // Ordinary characters and braces that match no given name are copied as they stand.
    if (!replaced) out += templ[i++];
  }
  return out;
}

std::string join_display_names(const std::vector<std::string>& names, bool remove_delegate_prefix) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += detail::format_name(names[i], remove_delegate_prefix);
  }
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr shortens the count to the text's length, so a text shorter than the prefix compares
  // unequal instead of failing.
  return text.substr(0, prefix.size()) == prefix;
}

bool ascii_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

// A blank at every position after a lower-case ASCII letter or digit and before an upper-case ASCII
// letter: "tool2Go" -> "tool2 Go". (The byte tests never match inside a multi-byte character.)
std::string split_lower_upper(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i > 0 && ascii_lower_or_digit(text[i - 1]) && ascii_upper(text[i])) out += ' ';
    out += text[i];
  }
  return out;
}

// A blank between an acronym and the capitalised word after it: "JSONParser" -> "JSON Parser".
std::string split_acronym_word(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Needs two capitals and then a lower-case letter. In "JSONParser" that first holds at "P",
    // between "N" and "a"; a closing acronym, as in "getURL", gets no blank here.
    if (i > 0 && i + 1 < text.size() && ascii_upper(text[i - 1]) && ascii_upper(text[i]) &&
        ascii_lower(text[i + 1]))
      out += ' ';
    out += text[i];
  }
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  while (true) {
    // `from` must not be empty: an empty one is found at pos again and again without moving on,
    // and the loop would not end. Replacements are not searched again.
    size_t found = text.find(from, pos);
    if (found == std::string_view::npos) break;
    out.append(text.substr(pos, found - pos));
    out.append(to);
    pos = found + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

}  // namespace

rt::Value ThinkingAndActivityInfo::to_value() const {
  return rt::Value::map({{"data_type", data_type}, {"data_value", data_value}});
}

namespace detail {

rt::Value create_thinking_info(std::string data_value) {
  return rt::Value::map({{"data_type", THINKING_DATA_TYPE}, {"data_value", std::move(data_value)}});
}

std::string format_name(std::string_view name, bool remove_delegate_prefix) {
  std::string text = remove_delegate_prefix ? replace_all(name, DELEGATE_PREFIX, "") : std::string(name);
  text = replace_all(text, "_", " ");

  // Equal to its own lower-case form means there are no capitals to mark word borders, so blanks
  // alone divide the words: "get_user_info" becomes "Get User Info".
  if (text == unicode::to_lower(text)) {
    std::vector<std::string> words = unicode::split(text);
    for (std::string& word : words) {
      // The size in bytes of the first character, so a multi-byte letter is raised whole instead
      // of being cut in the middle.
      size_t first = rt::utf8::decode(word, 0).size;
      word = unicode::to_upper(std::string_view(word).substr(0, first)) + word.substr(first);
    }
    return join_words(words);
  }

  // Both splits are needed for mixed names: "parseJSONData" becomes "parse JSONData", then "parse
  // JSON Data", and finally "Parse JSON Data".
  text = split_acronym_word(split_lower_upper(text));
  std::vector<std::string> words = unicode::split(text);
  // Words wholly in capitals are taken as acronyms and kept; capitalizing "JSON" would give
  // "Json".
  for (std::string& word : words)
    if (!unicode::is_upper(word)) word = unicode::capitalize(word);
  return join_words(words);
}

std::vector<std::string> extract_tool_names(const rt::Value& tool_info) {
  std::vector<std::string> names;
  if (!tool_info.is_map()) return names;
  // A "name" key settles the result by itself: if its value is not text the list stays empty, and
  // "tool_calls" is not looked at.
  if (const rt::Value* name = tool_info.find("name")) {
    if (name->is_text()) names.push_back(name->as_text());
    return names;
  }
  const rt::Value* calls = tool_info.find("tool_calls");
  if (!calls || !calls->is_list()) return names;
  for (const rt::Value& call : calls->as_list()) {
    // Entries that are no map or lack a text name are skipped. The rest keep their order, repeated
    // names included.
    const rt::Value* name = call.is_map() ? call.find("name") : nullptr;
    if (name && name->is_text()) names.push_back(name->as_text());
  }
  return names;
}

rt::Value generate_tool_message(const std::vector<std::string>& tool_names, bool has_output) {
  std::string names = join_display_names(tool_names, false);
  std::string_view templ = has_output ? TOOL_EXECUTION_COMPLETE_TEMPLATE : TOOL_EXECUTION_RUNNING_TEMPLATE;
  return create_thinking_info(fill_template(templ, {{"tool_name", names}}));
}

rt::Value generate_subagent_message(const std::vector<std::string>& subagent_names, bool has_output) {
  // The true drops the delegate prefix from the displayed names, which still carry it when they
  // arrive from create_tool_thinking_info.
  std::string names = join_display_names(subagent_names, true);
  std::string_view templ = has_output ? SUBAGENT_COMPLETE_TEMPLATE : SUBAGENT_DELEGATION_TEMPLATE;
  return create_thinking_info(fill_template(templ, {{"agent_name", names}}));
}

rt::Value generate_mixed_message(const std::vector<std::string>& tool_names,
                                 const std::vector<std::string>& subagent_names) {
  std::string tools = join_display_names(tool_names, false);
  std::string agents = join_display_names(subagent_names, true);
  return create_thinking_info(
      fill_template(MIXED_EXECUTION_TEMPLATE, {{"tool_names", tools}, {"agent_names", agents}}));
}

rt::Value create_tool_thinking_info(const rt::Value& original_metadata) {
  const std::string tool_info_key(rt::to_string(MetadataFieldKeys::TOOL_INFO));
  const rt::Value* tool_info = original_metadata.is_map() ? original_metadata.find(tool_info_key) : nullptr;
  if (!tool_info) return DEFAULT_THINKING_AND_ACTIVITY_INFO.to_value();

  std::vector<std::string> names = extract_tool_names(*tool_info);
  // An unusable tool_info ends in the same default record as an absent one, so no message is built
  // around an empty list of names.
  if (names.empty()) return DEFAULT_THINKING_AND_ACTIVITY_INFO.to_value();

  // The key's presence decides, not its value: an "output" of null still counts as finished.
  bool has_output = tool_info->is_map() && tool_info->contains("output");
  std::vector<std::string> subagents;
  std::vector<std::string> regular;
  for (const std::string& name : names)
    (starts_with(name, DELEGATE_PREFIX) ? subagents : regular).push_back(name);

  // The mixed wording serves running calls. Once there is output, a mixed list passes both tests
  // and reaches the tool message below with the names in their original order.
  if (!subagents.empty() && !regular.empty() && !has_output)
    return generate_mixed_message(regular, subagents);
  if (!subagents.empty() && regular.empty()) return generate_subagent_message(subagents, has_output);
  return generate_tool_message(names, has_output);
}

}  // namespace detail

}  // namespace ornil_agents::utils
