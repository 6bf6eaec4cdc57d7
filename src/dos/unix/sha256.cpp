// The run's SHA-256: libcrypto's where the build found it (it uses the
// processor's SHA instructions), FIPS 180-4 in plain C++ otherwise (the
// browser, a build machine without libssl-dev).

#include "dos/sha256.h"

#include <utility>

#if QUOBRANT_HAVE_LIBCRYPTO
// libcrypto's own SHA-256 functions, not its EVP interface: they run the
// same code (the processor's SHA instructions where it has them), but the
// EVP interface first sets up libcrypto's providers and configuration,
// some 2 MB of memory that a run kept under 8 MB cannot spare. The
// functions are marked deprecated in OpenSSL 3, not gone.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

struct sha256::state {
  SHA256_CTX context;

  void start() { SHA256_Init(&context); }
};

sha256::sha256() : state_(std::make_unique<state>()) { state_->start(); }

void sha256::update(std::span<const uint8_t> bytes) {
  if (!bytes.empty()) SHA256_Update(&state_->context, bytes.data(), bytes.size());
}

sha256_digest sha256::finish() {
  sha256_digest digest;
  SHA256_Final(digest.data(), &state_->context);
  state_->start();
  return digest;
}
#else
struct sha256::state {
  sha256_fips hasher;
};

sha256::sha256() : state_(std::make_unique<state>()) {}

void sha256::update(std::span<const uint8_t> bytes) { state_->hasher.update(bytes); }

sha256_digest sha256::finish() { return state_->hasher.finish(); }
#endif

sha256::~sha256() = default;
sha256::sha256(sha256&&) noexcept = default;
sha256& sha256::operator=(sha256&&) noexcept = default;
