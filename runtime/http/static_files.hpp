// The files of one directory served over HTTP: the handler of a rest-of-path route.
//
//   routes.add("GET", "/static/{path...}", StaticFiles("static"));
//
// The route's rest-of-path parameter names a file below the directory. Answered 404 (the server's
// own "Not Found"), with nothing opened: a path with an empty, "." or ".." segment (written plainly
// or percent-encoded, "%2e%2e"), a NUL byte or a backslash, an absolute path, anything that is not a
// regular file (a directory, a device, a FIFO), and a file reached through a symbolic link that
// leads out of the directory (links that stay inside are followed). The content type comes from
// the file's extension; the file is read whole, on the worker pool, so it suits an application's
// own assets rather than large downloads.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "runtime/http/server.hpp"

namespace ornil::rt {

class StaticFiles {
 public:
  // `param` is the route's rest-of-path parameter. ValueError when `directory` is not a directory.
  explicit StaticFiles(const std::filesystem::path& directory, std::string param = "path");

  boost::asio::awaitable<HttpResponse> operator()(const HttpServerRequest& request) const;

  // The directory, its symbolic links resolved.
  const std::filesystem::path& directory() const noexcept { return *root_; }

 private:
  std::shared_ptr<const std::filesystem::path> root_;
  std::string param_;
};

// The Content-Type of a file by its extension, case aside ("site.CSS": "text/css; charset=utf-8");
// "application/octet-stream" for an extension not known.
std::string_view content_type_for(std::string_view file_name);

}  // namespace ornil::rt
