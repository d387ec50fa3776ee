// SHA-256, HMAC-SHA256, RSA signatures and secure random bytes, through OpenSSL.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/value/value.hpp"

namespace ornil::rt::crypto {

Bytes sha256(std::string_view data);            // 32 raw bytes
std::string sha256_hex(std::string_view data);  // 64 lowercase hex digits

Bytes hmac_sha256(std::string_view key, std::string_view data);
std::string hmac_sha256_hex(std::string_view key, std::string_view data);

// Whether two secrets are equal, in a time that depends on the length of `a` alone, never on where
// they first differ (a differing length fails after comparing `a` with itself). For keys and
// tokens, where == would tell a guesser how much of a guess was right.
bool equal_constant_time(std::string_view a, std::string_view b);

// The RSASSA-PKCS1-v1_5 signature with SHA-256 of `data` (JSON Web Tokens' "RS256") by a private key
// in PEM form (PKCS#8 "BEGIN PRIVATE KEY" or PKCS#1 "BEGIN RSA PRIVATE KEY", unencrypted).
// ValueError "the private key could not be read" for text OpenSSL cannot read as an RSA private key;
// no error holds any of the key's text.
Bytes rsa_sha256_sign(std::string_view private_key_pem, std::string_view data);

// From the operating system's CSPRNG; raises RuntimeError if it cannot deliver.
Bytes random_bytes(size_t count);

// Sets OpenSSL up now, if nothing has yet. OpenSSL frees its state at exit in a handler it registers
// when it is set up, and a thread still alive then keeps its per-thread part, which is lost once the
// thread ends: whatever starts threads that may use OpenSSL and ends them at exit (the worker pool)
// calls this first, so that OpenSSL's clean-up runs after those threads have ended.
void set_up_library();

// Lowercase hex of any bytes.
std::string hex(std::string_view bytes);

}  // namespace ornil::rt::crypto
