// A text put together from many pieces and joined once, at its exact size. Appended to one string
// piece by piece, a long text doubles that string's storage as it grows, so it holds up to twice
// its size, and three times its size for the moment it grows. Here the pieces fill blocks of
// kBlockSize (a piece larger than one is a block of its own), and join() makes the whole text in
// one allocation of its size: while the pieces come the text holds its size and at most a block
// more, and once joined exactly its size.
//
//   TextPieces answer;
//   while (std::optional<Delta> delta = co_await deltas.next()) answer.append(delta->content);
//   std::string whole = answer.join();  // `answer` is empty again
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ornil::rt {

class TextPieces {
 public:
  static constexpr std::size_t kBlockSize = 64 * 1024;

  void append(std::string_view piece);
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // The whole text; the pieces are let go.
  std::string join();

 private:
  std::vector<std::string> blocks_;
  std::size_t size_ = 0;
};

}  // namespace ornil::rt
