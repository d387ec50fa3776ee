// base64, SHA-256 / HMAC-SHA256, random bytes and UUID4. Expected values come from the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

#include "runtime/text/base64.hpp"
#include "runtime/text/crypto.hpp"
#include "runtime/text/uuid.hpp"
#include "runtime/value/errors.hpp"

using namespace ornil::rt;

TEST(Base64Test, EncodeAndDecodeRoundTrip) {
  struct Case {
    // The two texts differ only where the alphabets do, in the digits 62 and 63. The bytes fb ff
    // fe split into the six-bit values 62, 63, 63, 62, giving `+//+` in one and `-__-` in the
    // other.
    std::string bytes, text, urlsafe;
  };
  // The zero byte is given with an explicit length, because a string made from the literal alone
  // would be empty.
  const Case cases[] = {
      {"", "", ""},
      {std::string("\0", 1), "AA==", "AA=="},
      {"ab", "YWI=", "YWI="},
      {"ABC", "QUJD", "QUJD"},
      {"\xfb\xff\xfe", "+//+", "-__-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64::encode(c.bytes), c.text);
    EXPECT_EQ(base64::decode(c.text).data(), c.bytes);
    EXPECT_EQ(base64::urlsafe_encode(c.bytes), c.urlsafe);
    EXPECT_EQ(base64::urlsafe_decode(c.urlsafe).data(), c.bytes);
  }
  std::string all;
  // Covers each byte value. 256 is 85 groups of three and one byte over, so the padded ending is
  // exercised too.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(base64::decode(base64::encode(all)).data(), all);
}

// The host's b64decode(validate=True): what it accepts and the message of each refusal.
TEST(Base64Test, StrictDecodeAcceptsAndRefusesAsTheHost) {
  struct Case {
    std::string text;
    // The decoded bytes when `ok` is set, otherwise the exact error message.
    std::string bytes_or_error;
    bool ok;
  };
  // The count of data characters decides between two of the errors. "abcdef" leaves two over after
  // a group of four, enough for a byte, so only the padding is wrong. "abcde" leaves one, whose
  // six bits cannot make a byte, so no padding could complete it.
  const Case cases[] = {
      {"QQ==", "A", true},
      {"QR==", "A", true},  // unused low bits are ignored
      {"QUI=", "AB", true},
      {"abcd=", "i\xb7\x1d", true},  // padding after a complete group is accepted
      {"abcd==", "i\xb7\x1d", true},
      {"ab=", "Incorrect padding", false},
      {"QQ", "Incorrect padding", false},
      {"abcdef", "Incorrect padding", false},
      {"QUJDRA=", "Incorrect padding", false},
      {"a===",
       "Invalid base64-encoded string: number of data characters (1) cannot be 1 more than a multiple of 4",
       false},
      {"abcde",
       "Invalid base64-encoded string: number of data characters (5) cannot be 1 more than a multiple of 4",
       false},
      {"=", "Leading padding not allowed", false},
      {"==", "Leading padding not allowed", false},
      {"ab==cd", "Excess data after padding", false},
      {"abc==", "Excess data after padding", false},
      {"QQ==QQ==", "Excess data after padding", false},
      {"ab=c", "Discontinuous padding not allowed", false},
      {"abcd=e", "Discontinuous padding not allowed", false},
      {"QUJD\n", "Only base64 data is allowed", false},
      {"Q Q==", "Only base64 data is allowed", false},
      {"Q-_=", "Only base64 data is allowed", false},
      {"\xc3\xa9", "Only base64 data is allowed", false},
  };
  for (const auto& c : cases) {
    if (c.ok) {
      EXPECT_EQ(base64::decode(c.text).data(), c.bytes_or_error) << c.text;
      continue;
    }
    try {
      base64::decode(c.text);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.bytes_or_error) << c.text;
    }
  }
  EXPECT_THROW(base64::urlsafe_decode("+//+"), ValueError);  // each alphabet refuses the other's
}

TEST(CryptoTest, DigestsMatchKnownValues) {
  EXPECT_EQ(crypto::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(crypto::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The digest is 32 raw bytes; the hex form has two digits for each, 64 in all.
  EXPECT_EQ(crypto::sha256("abc").size(), 32u);
  EXPECT_EQ(crypto::hex(crypto::sha256("abc").data()), crypto::sha256_hex("abc"));
  struct Case {
    std::string key, data, hex;
  };
  const Case hmacs[] = {
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // A key longer than the block is hashed first.
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : hmacs) {
    EXPECT_EQ(crypto::hmac_sha256_hex(c.key, c.data), c.hex) << c.data;
    EXPECT_EQ(crypto::hex(crypto::hmac_sha256(c.key, c.data).data()), c.hex);
  }
}

// Checks only the answer, not how long the comparison takes.
TEST(CryptoTest, ConstantTimeEqualityIsPlainEqualityOfTheBytes) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // Besides equal strings, these cover a difference in the last byte, one in the first, and
  // unequal lengths in both directions. The strings with a zero byte show that comparison does not
  // stop there as a C string's would.
  const Case cases[] = {
      {"", "", true},
      {"vintage_key_908", "vintage_key_908", true},
      {"vintage_key_908", "vintage_key_909", false},
      {"vintage_key_908", "Vintage_key_908", false},
      {"vintage_key_908", "vintage_key_90", false},  // a prefix
      {"", "x", false},
      {"x", "", false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},  // past a zero byte
  };
  for (const auto& c : cases)
    EXPECT_EQ(crypto::equal_constant_time(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(CryptoTest, RandomBytesHaveTheAskedSizeAndDiffer) {
  EXPECT_TRUE(crypto::random_bytes(0).empty());
  Bytes a = crypto::random_bytes(32), b = crypto::random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  // Two independent draws of 32 bytes match by chance once in 2^256, so this does not fail at
  // random.
  EXPECT_NE(a, b);
}

TEST(UuidTest, Random4HasTheHostsTextFormsAndVersionBits) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    Uuid id = Uuid::random4();
    std::string text = id.str();
    // Fatal, because the fixed positions read below need the full length.
    ASSERT_EQ(text.size(), 36u);
    for (size_t k = 0; k < text.size(); ++k) {
      // The dashes split 32 digits into groups of 8, 4, 4, 4 and 12, and with the four dashes the
      // text has 36 characters.
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(text[k], '-');
      } else {
        EXPECT_TRUE((text[k] >= '0' && text[k] <= '9') || (text[k] >= 'a' && text[k] <= 'f')) << text;
      }
    }
    // Position 14 opens the third group.
    EXPECT_EQ(text[14], '4') << text;                                          // version
    // Position 19 opens the fourth group. The top two bits of its digit are fixed at 10, which
    // leaves only 8, 9, a and b.
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;  // variant
    std::string hex = id.hex();
    EXPECT_EQ(hex.size(), 32u);
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    EXPECT_EQ(hex, text);
    seen.insert(hex);
  }
  EXPECT_EQ(seen.size(), 64u);
}

// Ids are drawn from a buffer of random bytes; a forked child must not repeat the ids its parent
// makes next from that buffer.
TEST(UuidTest, AForkedChildDrawsIdsOfItsOwn) {
  (void)Uuid::random4();  // the parent's buffer is filled
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  // The fork copies the filled buffer, so both processes hold the same unused random bytes from
  // here on.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string id = Uuid::random4().hex();
    // The child reports through the pipe and leaves by `_exit`, which runs no exit handlers and
    // does not flush stdio buffers copied from the parent.
    const bool written = ::write(pipe_ends[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipe_ends[1]);
  // Drawn after the fork: this is the id that a child still using the copied buffer would repeat.
  const std::string parent = Uuid::random4().hex();
  std::string from_child(32, '\0');
  // The parent's write end is already closed, so if the child dies without writing, this returns 0
  // instead of blocking. The 32 bytes are few enough for a pipe to take in one piece, so a single
  // read is enough.
  const ssize_t got = ::read(pipe_ends[0], from_child.data(), from_child.size());
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Without this, a short read would leave zero bytes in `from_child`, and the ids would differ
  // for the wrong reason.
  ASSERT_EQ(got, 32);
  EXPECT_NE(from_child, parent);
}
