// SHA-256, for the record a run leaves of what it read and wrote. The
// digest is computed as the bytes go by, so that a checksum says what was
// written and costs no second reading.
//
// The native host computes it with libcrypto, which uses the processor's
// SHA instructions where it has them; the browser, and a build without
// libcrypto, with sha256_fips below.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

using sha256_digest = std::array<uint8_t, 32>;

class sha256 {
public:
  sha256();
  ~sha256();
  sha256(sha256&&) noexcept;
  sha256& operator=(sha256&&) noexcept;
  sha256(const sha256&) = delete;
  sha256& operator=(const sha256&) = delete;

  void update(std::span<const uint8_t> bytes);
  // The digest of every byte given; the hasher then starts again, empty.
  sha256_digest finish();

private:
  struct state;
  std::unique_ptr<state> state_;
};

// The digest in lower-case hexadecimal, as checksum manifests write it.
std::string sha256_hex(const sha256_digest& digest);

// FIPS 180-4 SHA-256 in plain C++: one block of 64 bytes at a time.
class sha256_fips {
public:
  sha256_fips() { reset(); }
  void update(std::span<const uint8_t> bytes);
  sha256_digest finish();

private:
  void reset();
  void compress(const uint8_t* block);

  std::array<uint32_t, 8> hash_{};
  std::array<uint8_t, 64> pending_{};
  size_t pending_bytes_ = 0;
  uint64_t total_bytes_ = 0;
};
