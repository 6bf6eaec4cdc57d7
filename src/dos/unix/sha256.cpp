// The run's SHA-256: libcrypto's where the build found it (it uses the
// processor's SHA instructions), FIPS 180-4 in plain C++ otherwise (the
// browser, a build machine without libssl-dev).

#include "dos/sha256.h"

#include <utility>

#if QUOBRANT_HAVE_LIBCRYPTO
#include <openssl/evp.h>

#include <cstdlib>

struct sha256::state {
  struct context_free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, context_free> context{EVP_MD_CTX_new()};

  void start() {
    // Only an exhausted heap makes libcrypto refuse a digest it has built in.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) std::abort();
  }
};

sha256::sha256() : state_(std::make_unique<state>()) { state_->start(); }

void sha256::update(std::span<const uint8_t> bytes) {
  if (!bytes.empty() && EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()) != 1) std::abort();
}

sha256_digest sha256::finish() {
  sha256_digest digest;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) != 1 || length != digest.size()) std::abort();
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
