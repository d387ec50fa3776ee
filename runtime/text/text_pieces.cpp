#include "runtime/text/text_pieces.hpp"

#include <algorithm>

namespace ornil::rt {

void TextPieces::append(std::string_view piece) {
  if (piece.empty()) return;
  // The first block grows as a string does, so a short text takes no more than it needs.
  if (blocks_.empty() ||
      blocks_.back().size() + piece.size() > std::max(kBlockSize, blocks_.back().capacity())) {
    const bool first = blocks_.empty();
    blocks_.emplace_back();
    if (!first) blocks_.back().reserve(std::max(kBlockSize, piece.size()));
  }
  blocks_.back() += piece;
  size_ += piece.size();
}

std::string TextPieces::join() {
  std::string whole;
  if (blocks_.size() == 1) {
    whole = std::move(blocks_.front());
  } else {
    whole.reserve(size_);
    for (const std::string& block : blocks_) whole += block;
  }
  std::vector<std::string>().swap(blocks_);
  size_ = 0;
  return whole;
}

}  // namespace ornil::rt
