// The run's SHA-256 against the digests FIPS 180-4's examples give, and
// the two implementations against each other on every way of feeding them.

#include "dos/sha256.h"

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

namespace {

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

struct known_digest {
  std::string_view message;
  size_t repeats;
  std::string_view hex;
};

// FIPS 180-4's examples, and the million a's of its test suite.
constexpr known_digest known_digests[] = {
    {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

template <typename Hasher>
std::string digest_of(const known_digest& known) {
  Hasher hasher;
  for (size_t i = 0; i < known.repeats; ++i) hasher.update(bytes_of(known.message));
  return sha256_hex(hasher.finish());
}

TEST(Sha256, GivesTheStandardsDigests) {
  for (const known_digest& known : known_digests) {
    EXPECT_EQ(digest_of<sha256>(known), known.hex) << known.message.substr(0, 8) << " x" << known.repeats;
    EXPECT_EQ(digest_of<sha256_fips>(known), known.hex) << known.message.substr(0, 8) << " x" << known.repeats;
  }
}

// Lengths around the block and the padding's edges (55, 56, 63, 64 bytes),
// fed in pieces of every size, and a hasher used again after finish.
TEST(Sha256, OwnDigestIsLibcryptosFedAnyWay) {
#if !QUOBRANT_HAVE_LIBCRYPTO
  GTEST_SKIP() << "built without libcrypto: both are the layer's own";
#endif
  std::mt19937 random(7);
  std::vector<uint8_t> message(3000);
  for (uint8_t& byte : message) byte = static_cast<uint8_t>(random());
  sha256 library;
  sha256_fips own;
  for (const size_t length : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 3000u}) {
    for (const size_t piece : {1u, 3u, 63u, 64u, 65u, 4096u}) {
      const std::span<const uint8_t> whole(message.data(), length);
      for (size_t at = 0; at < length; at += piece) {
        const std::span<const uint8_t> part = whole.subspan(at, std::min(piece, length - at));
        library.update(part);
        own.update(part);
      }
      EXPECT_EQ(sha256_hex(own.finish()), sha256_hex(library.finish())) << length << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
