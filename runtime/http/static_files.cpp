/*
 * Answers a request with the bytes of one file below a fixed root. A request passes two filters:
 * relative_path judges the requested text without touching the disk, then read_confined, run
 * through to_thread, resolves links and checks where the file really lies. A refusal by either
 * gives the same 404, while a read that fails once the file is open raises an OS error instead.
 * The constructor makes the root canonical once, and the segment comparison depends on that.
 */
#include "runtime/http/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "runtime/async/to_thread.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/os_errors.hpp"

namespace ornil::rt {

namespace fs = std::filesystem;

namespace {

HttpResponse not_found() {
  return HttpResponse{404, "", {{"Content-Type", "text/plain; charset=utf-8"}}, "Not Found"};
}

// A path below the directory, each of its segments a plain name; none for anything else.
std::optional<fs::path> relative_path(std::string_view requested) {
  // Joining an absolute path to the root with `/` would replace the root, so a leading slash is
  // refused here.
  if (requested.empty() || requested.front() == '/') return std::nullopt;
  fs::path out;
  while (true) {
    const std::size_t slash = requested.find('/');
    const std::string_view segment = requested.substr(0, slash);
    // "a//b" and "a/" both yield an empty segment and are refused. The length 2 is spelled out
    // because the NUL would otherwise end the literal and leave an empty search set.
    if (segment.empty() || segment == "." || segment == ".." ||
        segment.find_first_of(std::string_view("\0\\", 2)) != std::string_view::npos)
      return std::nullopt;
    out /= fs::path(std::string(segment));
    if (slash == std::string_view::npos) return out;
    requested.remove_prefix(slash + 1);
  }
}

// Whether `path` (canonical) is `root` (canonical) or below it, compared segment by segment.
bool is_within(const fs::path& path, const fs::path& root) {
  // With root "/srv/www", the path "/srv/www2/a" differs at "www2", so the root is not used up and
  // the answer is false; a plain string prefix test would accept it.
  return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

// The file's bytes, or none when it is not a regular file under the root.
std::optional<std::string> read_confined(const fs::path& root, const fs::path& relative) {
  std::error_code error;
  // canonical() fails for a path that does not exist, so a missing file also ends in the empty
  // result.
  const fs::path resolved = fs::canonical(root / relative, error);
  if (error || !is_within(resolved, root)) return std::nullopt;
  // Not following a link swapped in since, nor waiting on a FIFO for a writer.
  const int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // Closes the descriptor on each way out below, exceptions included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // Asks about the open descriptor rather than the path, so the file checked is the file read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string bytes;
  // The size only sets the first allocation. The loop reads until read() returns 0, so a file that
  // grows meanwhile still comes out to its end.
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) raise_os_error(errno, relative.string());
    if (n == 0) return bytes;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace

StaticFiles::StaticFiles(const fs::path& directory, std::string param) : param_(std::move(param)) {
  std::error_code error;
  fs::path root = fs::canonical(directory, error);
  if (error || !fs::is_directory(root, error))
    throw ValueError("static files: '" + directory.string() + "' is not a directory");
  root_ = std::make_shared<const fs::path>(std::move(root));
}

boost::asio::awaitable<HttpResponse> StaticFiles::operator()(const HttpServerRequest& request) const {
  auto found = request.path_params.find(param_);
  if (found == request.path_params.end()) co_return not_found();
  std::optional<fs::path> relative = relative_path(found->second);
  if (!relative) co_return not_found();
  // The lambda owns a share of the root and a copy of the relative path, so the worker does not
  // depend on this handler object staying alive.
  auto read = [root = root_, file = *relative] { return read_confined(*root, file); };
  std::optional<std::string> bytes = co_await to_thread(read);
  if (!bytes) co_return not_found();
  Headers headers{{"Content-Type", std::string(content_type_for(relative->filename().string()))}};
  co_return HttpResponse{200, "", std::move(headers), std::move(*bytes)};
}

std::string_view content_type_for(std::string_view file_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> types{{
      {"css", "text/css; charset=utf-8"},
      {"csv", "text/csv; charset=utf-8"},
      {"gif", "image/gif"},
      {"htm", "text/html; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"ico", "image/vnd.microsoft.icon"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"js", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"md", "text/markdown; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"pdf", "application/pdf"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"xml", "application/xml"},
      {"yaml", "application/yaml"},
  }};
  const std::size_t dot = file_name.rfind('.');
  // Only the text after the last dot counts: "a.tar.gz" is looked up as "gz". A name without a
  // dot, or ending in one, has no extension to look up.
  if (dot == std::string_view::npos || dot + 1 == file_name.size()) return "application/octet-stream";
  std::string extension(file_name.substr(dot + 1));
  // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
  // char may hold.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The views returned point at string literals, so they outlive the call.
  for (const auto& [known, type] : types)
    if (known == extension) return type;
  return "application/octet-stream";
}

}  // namespace ornil::rt
