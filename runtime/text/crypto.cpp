/*
 * Wraps OpenSSL's digest, MAC, signing and random calls so that callers see only byte strings and
 * exceptions. Each operation fills a string through OpenSSL's C interface, checks the return code
 * and throws on failure; the hex variants run the raw operation and then spell out its bytes. The
 * signing path owns raw OpenSSL handles, which it has to free by hand before it throws.
 */
#include "runtime/text/crypto.hpp"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <climits>

#include "runtime/value/errors.hpp"

namespace ornil::rt::crypto {

Bytes sha256(std::string_view data) {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  unsigned int size = 0;
  if (!EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &size, EVP_sha256(),
                  nullptr)) {
    throw RuntimeError("SHA-256 failed");
  }
  return Bytes(std::move(out));
}

// The temporary digest lives until the outer call has returned, so the view passed to it stays
// valid.
std::string sha256_hex(std::string_view data) { return hex(sha256(data).data()); }

Bytes hmac_sha256(std::string_view key, std::string_view data) {
  // HMAC takes the key length as an int, so a longer key would be cut or turn negative in the cast
  // below.
  if (key.size() > INT_MAX) throw ValueError("HMAC key too long");
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  unsigned int size = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(),
            reinterpret_cast<unsigned char*>(out.data()), &size)) {
    throw RuntimeError("HMAC-SHA256 failed");
  }
  return Bytes(std::move(out));
}

std::string hmac_sha256_hex(std::string_view key, std::string_view data) {
  return hex(hmac_sha256(key, data).data());
}

Bytes rsa_sha256_sign(std::string_view private_key_pem, std::string_view data) {
  const auto unreadable = [] {
    ERR_clear_error();  // OpenSSL's queue may quote the input
    return ValueError("the private key could not be read");
  };
  if (private_key_pem.size() > INT_MAX) throw unreadable();
  BIO* bio = BIO_new_mem_buf(private_key_pem.data(), static_cast<int>(private_key_pem.size()));
  if (!bio) throw RuntimeError("OpenSSL could not allocate a buffer");
  // With no callback, a non-null last argument is used as the passphrase, which keeps OpenSSL from
  // prompting on the terminal when the key is encrypted.
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>(""));
  BIO_free(bio);
  if (!key) throw unreadable();
  if (EVP_PKEY_base_id(key) != EVP_PKEY_RSA) {
    EVP_PKEY_free(key);
    throw unreadable();
  }
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  std::string signature;
  size_t size = 0;
  // The first EVP_DigestSign has no output buffer and only reports the largest size the signature
  // may take; the second one writes it.
  bool signed_ok = context && EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                   EVP_DigestSign(context, nullptr, &size,
                                  reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  if (signed_ok) {
    signature.resize(size);
    signed_ok = EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                               reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    // The second call sets `size` to the length really written, which may be below the reported
    // maximum.
    signature.resize(size);
  }
  // Both handles are released before the result is checked, so success and failure share this
  // clean-up; freeing a null context does nothing.
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  if (!signed_ok) {
    ERR_clear_error();
    throw RuntimeError("RSA signing failed");
  }
  return Bytes(std::move(signature));
}

Bytes random_bytes(size_t count) {
  std::string out(count, '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  // RAND_bytes takes an int count; large requests go in pieces.
  for (size_t done = 0; done < count;) {
    int chunk = static_cast<int>(std::min<size_t>(count - done, INT_MAX));
    if (RAND_bytes(p + done, chunk) != 1) throw RuntimeError("the random number generator failed");
    done += static_cast<size_t>(chunk);
  }
  return Bytes(std::move(out));
}

void set_up_library() {
  // With no options the call returns at once; loading the configuration is what a first use does.
  if (OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) != 1)
    throw RuntimeError("OpenSSL could not be set up");
}

bool equal_constant_time(std::string_view a, std::string_view b) {
  const bool same_length = a.size() == b.size();
  const std::string_view other = same_length ? b : a;
  // An empty `a` skips the comparison, as its pointer may be null; the length check still decides
  // the result.
  const bool same_bytes = a.empty() || CRYPTO_memcmp(a.data(), other.data(), a.size()) == 0;
  return same_length && same_bytes;
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The bytes must be unsigned: a negative char would index before the table. 0xAB gives digits 10
  // and 11, "ab".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace ornil::rt::crypto
