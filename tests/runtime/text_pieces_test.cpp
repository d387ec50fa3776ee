/*
 * Appends pieces of varied sizes to a TextPieces and to a plain string side by side, then checks
 * that join returns the same bytes without much spare capacity and empties the object. Sizes are
 * given relative to kBlockSize, so the cases still meet block borders if that constant changes.
 */
#include "runtime/text/text_pieces.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ornil::rt {
namespace {

// The pieces come back joined in order, at the text's own size, whatever their sizes against a
// block's; the joined text leaves nothing behind.
TEST(TextPieces, JoinsThePiecesInOrderAtTheTextsSize) {
  constexpr std::size_t kBlock = TextPieces::kBlockSize;
  struct Case {
    const char* name;
    std::vector<std::size_t> pieces;
  };
  for (const Case& c : std::vector<Case>{
           {"none", {}},
           {"one short piece", {5}},
           {"short pieces past a block", std::vector<std::size_t>(3000, 100)},
           {"pieces that fill blocks exactly", {kBlock, kBlock, kBlock}},
           {"a piece larger than a block between short ones", {10, 3 * kBlock + 7, 10}},
           {"empty pieces", {0, 4, 0}},
       }) {
    TextPieces text;
    std::string expected;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      // Neighbouring pieces get different letters, so a swapped pair shows up in the comparison.
      const std::string piece(c.pieces[i], static_cast<char>('a' + i % 26));
      text.append(piece);
      expected += piece;
    }
    EXPECT_EQ(text.size(), expected.size()) << c.name;
    const std::string whole = text.join();
    EXPECT_EQ(whole, expected) << c.name;
    // Up to two blocks of capacity are tolerated for a short text; a longer one must fit exactly.
    EXPECT_LE(whole.capacity(), std::max<std::size_t>(2 * kBlock, whole.size())) << c.name;
    if (whole.size() > 2 * kBlock) {
      EXPECT_EQ(whole.capacity(), whole.size()) << c.name;
    }
    EXPECT_TRUE(text.empty()) << c.name;
    EXPECT_EQ(text.join(), "") << c.name;
  }
}

}  // namespace
}  // namespace ornil::rt
