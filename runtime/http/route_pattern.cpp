/*
 * Parses a pattern once into segments, then compares request paths with them one by one. Requests
 * must be split while still percent-encoded and decoded only afterwards, or an encoded slash would
 * add a segment. The split segments are views, so the path they came from must outlive them.
 */
#include "runtime/http/route_pattern.hpp"

#include <boost/url/pct_string_view.hpp>

#include "runtime/value/errors.hpp"

namespace ornil::rt {

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    // The last piece is added even when empty: "/a/" gives {"a", ""}, so the pattern "/a" does not
    // match it.
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

RoutePattern::RoutePattern(std::string_view pattern) : text_(pattern) {
  const std::vector<std::string_view> parts = split_path(pattern);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    // Braces count only around the whole segment: "v{id}" is a literal. "{}" passes this test and
    // is refused below for its empty name.
    if (part.size() < 2 || part.front() != '{' || part.back() != '}') {
      segments_.push_back({Kind::literal, std::string(part)});
      continue;
    }
    std::string_view name = part.substr(1, part.size() - 2);
    Kind kind = Kind::param;
    if (name.ends_with("...")) {
      if (i + 1 != parts.size())
        throw ValueError("route '" + text_ + "': a rest-of-path parameter must be the last segment");
      name.remove_suffix(3);
      kind = Kind::rest;
    }
    if (name.empty()) throw ValueError("route '" + text_ + "': a parameter needs a name");
    segments_.push_back({kind, std::string(name)});
  }
}

bool RoutePattern::match(const std::vector<std::string_view>& encoded,
                         std::map<std::string, std::string, std::less<>>& params) const {
  const bool rest = !segments_.empty() && segments_.back().kind == Kind::rest;
  // A rest parameter needs at least one segment, which may be empty: "/static/{path...}" has two,
  // so "/static" fails, while "/static/" matches with an empty path.
  if (rest ? encoded.size() < segments_.size() : encoded.size() != segments_.size()) return false;
  // Values gather here first, so a mismatch in a later segment leaves the caller's params
  // untouched.
  std::map<std::string, std::string, std::less<>> found;
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    const Segment& want = segments_[i];
    if (want.kind == Kind::rest) {
      std::string value;
      for (std::size_t j = i; j < encoded.size(); ++j) {
        // A malformed escape such as "%zz" makes the path a mismatch, not an error.
        auto decoded = boost::urls::make_pct_string_view(encoded[j]);
        if (!decoded) return false;
        if (j > i) value += '/';
        value += decoded->decode();
      }
      found[want.text] = std::move(value);
      break;
    }
    auto decoded = boost::urls::make_pct_string_view(encoded[i]);
    if (!decoded) return false;
    if (want.kind == Kind::param) {
      if (encoded[i].empty()) return false;
      found[want.text] = decoded->decode();
    } else if (decoded->decode() != want.text) {
      return false;
    }
  }
  for (auto& [name, value] : found) params[name] = std::move(value);
  return true;
}

}  // namespace ornil::rt
