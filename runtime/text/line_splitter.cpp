#include "runtime/text/line_splitter.hpp"

#include <cstring>

#include "runtime/value/errors.hpp"

namespace ornil::rt {

namespace {

// The first CR or LF at or after `from`, or npos: memchr, since bodies of megabytes go through here.
std::size_t find_line_end(const std::string& text, std::size_t from) {
  const char* begin = text.data() + from;
  const std::size_t size = text.size() - from;
  const void* lf = std::memchr(begin, '\n', size);
  const std::size_t before_lf = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - begin) : size;
  const void* cr = std::memchr(begin, '\r', before_lf);
  if (cr) return from + static_cast<std::size_t>(static_cast<const char*>(cr) - begin);
  return lf ? from + before_lf : std::string::npos;
}

}  // namespace

LineSplitter::LineSplitter(std::size_t max_line_size, std::string source)
    : max_line_size_(max_line_size), source_(std::move(source)) {}

void LineSplitter::feed(std::string_view chunk) {
  // Lines are taken before more is fed, so what is dropped here is read text and what is kept is
  // at most the one unfinished line.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(chunk);
}

void LineSplitter::too_long() const {
  throw ValueError("a line of " + source_ + " is longer than the limit of " + std::to_string(max_line_size_) +
                   " bytes");
}

std::optional<std::string> LineSplitter::next() {
  if (skip_lf_ && start_ < buffer_.size()) {
    skip_lf_ = false;
    if (buffer_[start_] == '\n') ++start_;
  }
  const std::size_t end = find_line_end(buffer_, start_ + scanned_);
  if (end == std::string::npos) {
    scanned_ = buffer_.size() - start_;
    if (scanned_ > max_line_size_) too_long();
    if (!finished_ || scanned_ == 0) return std::nullopt;
    std::string last = buffer_.substr(start_);
    start_ = buffer_.size();
    scanned_ = 0;
    return last;
  }
  if (end - start_ > max_line_size_) too_long();
  std::string line = buffer_.substr(start_, end - start_);
  start_ = end + 1;
  scanned_ = 0;
  if (buffer_[end] == '\r') {
    if (start_ == buffer_.size())
      skip_lf_ = true;  // the LF of a CRLF may still be on its way
    else if (buffer_[start_] == '\n')
      ++start_;
  }
  return line;
}

}  // namespace ornil::rt
