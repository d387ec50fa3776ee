// A route's path pattern, and how a request path matches it. A pattern is a path whose segments are
// literal, "{name}" (one whole, non-empty segment) or, last, "{name...}" (the rest of the path: one
// segment or more, their slashes kept):
//
//   "/tasks/{id}"          matches "/tasks/7"                    id = "7"
//   "/static/{path...}"    matches "/static/css/site.css"        path = "css/site.css"
//
// Literals are compared with the request's segments percent-decoded; parameter values are decoded
// segment by segment, so "%2F" inside a segment comes out as "/" and ".." stays "..": a handler that
// takes a rest-of-path value as a file path checks it itself (StaticFiles does).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ornil::rt {

class RoutePattern {
 public:
  // ValueError for "{name...}" anywhere but last, or a parameter without a name.
  explicit RoutePattern(std::string_view pattern);

  // The path's encoded segments (split at "/", the leading one dropped) against the pattern;
  // fills `params` (decoded) on a match.
  bool match(const std::vector<std::string_view>& encoded_segments,
             std::map<std::string, std::string, std::less<>>& params) const;

  const std::string& text() const noexcept { return text_; }

 private:
  enum class Kind { literal, param, rest };
  struct Segment {
    Kind kind;
    std::string text;  // the literal, or the parameter's name
  };

  std::string text_;
  std::vector<Segment> segments_;
};

// The segments of an encoded path: "/a/b" gives {"a", "b"}, "/" gives {""}.
std::vector<std::string_view> split_path(std::string_view path);

}  // namespace ornil::rt
