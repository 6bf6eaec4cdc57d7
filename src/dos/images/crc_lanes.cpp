// The lanes and the folding of crc_lanes.h. On x86-64 they are built for
// AVX2 and PCLMULQDQ whatever the build's own target, and run only where
// the processor has them; elsewhere there are none, and the readers keep
// to their tables.
#include "dos/images/crc_lanes.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#include <algorithm>
#include <iterator>

namespace {

// Sixteen bytes at a time of each segment become sixteen vectors of 32
// lanes, the k-th holding byte k of every segment: four rounds of
// interleaving rows i and i + 8. Within each 128-bit half they leave the
// lanes in the bit-reversed order of their rows, so row i is read from
// segment reversed(i): lane j then holds segment j, in the low half the
// first sixteen, in the high half the rest.
constexpr std::array<size_t, 16> row_segment = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

template <int width>
[[gnu::target("avx2"), gnu::always_inline]] inline void interleave(const __m256i (&from)[16], __m256i (&to)[16]) {
#pragma GCC unroll 8
  for (size_t i = 0; i < 8; ++i) {
    if constexpr (width == 8) {
      to[2 * i] = _mm256_unpacklo_epi8(from[i], from[i + 8]), to[2 * i + 1] = _mm256_unpackhi_epi8(from[i], from[i + 8]);
    } else if constexpr (width == 16) {
      to[2 * i] = _mm256_unpacklo_epi16(from[i], from[i + 8]), to[2 * i + 1] = _mm256_unpackhi_epi16(from[i], from[i + 8]);
    } else if constexpr (width == 32) {
      to[2 * i] = _mm256_unpacklo_epi32(from[i], from[i + 8]), to[2 * i + 1] = _mm256_unpackhi_epi32(from[i], from[i + 8]);
    } else {
      to[2 * i] = _mm256_unpacklo_epi64(from[i], from[i + 8]), to[2 * i + 1] = _mm256_unpackhi_epi64(from[i], from[i + 8]);
    }
  }
}

// Bytes [at, at + 16) of each segment into columns[0..15].
[[gnu::target("avx2"), gnu::always_inline]] inline void transpose_sixteen(const uint8_t* at, size_t segment,
                                                                          __m256i* columns) {
  __m256i rows[16], mixed[16];
#pragma GCC unroll 16
  for (size_t i = 0; i < 16; ++i)
    rows[i] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(at + (16 + row_segment[i]) * segment),
                                  reinterpret_cast<const __m128i*>(at + row_segment[i] * segment));
  interleave<8>(rows, mixed);
  interleave<16>(mixed, rows);
  interleave<32>(rows, mixed);
  interleave<64>(mixed, rows);
#pragma GCC unroll 16
  for (size_t k = 0; k < 16; ++k) _mm256_store_si256(columns + k, rows[k]);
}

[[gnu::target("avx2")]] __m256i table_vector(const std::array<uint8_t, 16>& table) {
  const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data()));
  return _mm256_broadcastsi128_si256(half);
}

// The step in every lane: u = byte ^ crc's low byte; each plane takes its
// byte of table[u & mask] (the low and the high four bits of u looked up
// apart) XORed with the plane above it, the CRC shifted down a byte.
[[gnu::target("avx2")]] void run_lanes(const crc_lane_tables& tables, std::span<const uint8_t> span,
                                       std::span<uint32_t, crc_lane_count> crcs) {
  constexpr size_t planes = 4;
  const size_t segment = span.size() / crc_lane_count;
  __m256i low[planes], high[planes], crc[planes];
  alignas(32) uint8_t bytes[planes][crc_lane_count];
  for (size_t k = 0; k < planes; ++k) {
    low[k] = table_vector(tables.low[k]);
    high[k] = table_vector(tables.high[k]);
    for (size_t lane = 0; lane < crc_lane_count; ++lane) bytes[k][lane] = static_cast<uint8_t>(crcs[lane] >> (8 * k));
    crc[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes[k]));
  }
  // The columns of up to 256 steps are laid out first, apart from the
  // steps, which then keep the tables and the CRC in registers.
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  __m256i columns[256];
  for (size_t block = 0; block < segment; block += std::size(columns)) {
    const size_t steps = std::min(segment - block, std::size(columns));
    for (size_t at = 0; at < steps; at += 16) transpose_sixteen(span.data() + block + at, segment, columns + at);
    for (size_t step = 0; step < steps; ++step) {
      const __m256i u = _mm256_xor_si256(_mm256_load_si256(columns + step), crc[0]);
      const __m256i u_low = _mm256_and_si256(u, nibble), u_high = _mm256_and_si256(_mm256_srli_epi16(u, 4), nibble);
#pragma GCC unroll 4
      for (size_t k = 0; k < planes; ++k) {
        const __m256i entry = _mm256_xor_si256(_mm256_shuffle_epi8(low[k], u_low), _mm256_shuffle_epi8(high[k], u_high));
        crc[k] = k + 1 < planes ? _mm256_xor_si256(entry, crc[k + 1]) : entry;
      }
    }
  }
  for (size_t k = 0; k < planes; ++k) _mm256_store_si256(reinterpret_cast<__m256i*>(bytes[k]), crc[k]);
  for (size_t lane = 0; lane < crc_lane_count; ++lane) {
    crcs[lane] = uint32_t{bytes[0][lane]} | uint32_t{bytes[1][lane]} << 8 | uint32_t{bytes[2][lane]} << 16 |
                 uint32_t{bytes[3][lane]} << 24;
  }
}

// Sixteen bytes carried on by the distance of the constants' pair.
[[gnu::target("pclmul,sse4.1"), gnu::always_inline]] inline __m128i carried(__m128i bytes, __m128i by) {
  return _mm_xor_si128(_mm_clmulepi64_si128(bytes, by, 0x00), _mm_clmulepi64_si128(bytes, by, 0x11));
}

[[gnu::target("pclmul,sse4.1"), gnu::always_inline]] inline __m128i pair(uint64_t low, uint64_t high) {
  return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// Sixteen bytes of data as the folding holds them: as they lie for a CRC
// that takes the low bit first, the first byte the highest for one that
// takes the high bit first (its first bit is then bit 127).
template <bool msb_first>
[[gnu::target("pclmul,sse4.1"), gnu::always_inline]] inline __m128i held(__m128i bytes) {
  if constexpr (!msb_first) return bytes;
  return _mm_shuffle_epi8(bytes, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

template <bool msb_first>
[[gnu::target("pclmul,sse4.1"), gnu::always_inline]] inline __m128i load(const uint8_t* bytes) {
  return held<msb_first>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
}

// Four accumulators of 16 bytes run 64 bytes apart, so that the
// multiplications of one overlap those of the others; they are folded
// into one at the end. The CRC to start from stands where the first
// bytes' bits do.
template <bool msb_first>
[[gnu::target("pclmul,sse4.1")]] std::array<uint8_t, 16> fold(const crc_fold_constants& constants, uint16_t crc,
                                                               std::span<const uint8_t> data) {
  const __m128i by_16 = pair(constants.by_16_low, constants.by_16_high);
  const __m128i by_64 = pair(constants.by_64_low, constants.by_64_high);
  const uint8_t* const bytes = data.data();
  __m128i sums[4];
  for (size_t k = 0; k < 4; ++k) sums[k] = load<msb_first>(bytes + 16 * k);
  sums[0] = _mm_xor_si128(sums[0], msb_first ? pair(0, uint64_t{crc} << 48) : _mm_cvtsi32_si128(crc));
  for (size_t at = 64; at < data.size(); at += 64)
#pragma GCC unroll 4
    for (size_t k = 0; k < 4; ++k) sums[k] = _mm_xor_si128(carried(sums[k], by_64), load<msb_first>(bytes + at + 16 * k));
  __m128i sum = sums[0];
  for (size_t k = 1; k < 4; ++k) sum = _mm_xor_si128(carried(sum, by_16), sums[k]);
  std::array<uint8_t, 16> folded{};
  _mm_storeu_si128(reinterpret_cast<__m128i*>(folded.data()), held<msb_first>(sum));
  return folded;
}

}  // namespace

bool crc_lanes_supported() { return __builtin_cpu_supports("avx2") != 0; }

bool crc_folding_supported() { return __builtin_cpu_supports("pclmul") != 0 && __builtin_cpu_supports("sse4.1") != 0; }

std::array<uint8_t, 16> crc_fold(const crc_fold_constants& constants, uint16_t crc, std::span<const uint8_t> data) {
  return fold<false>(constants, crc, data);
}

std::array<uint8_t, 16> crc_fold_msb_first(const crc_fold_constants& constants, uint16_t crc,
                                           std::span<const uint8_t> data) {
  return fold<true>(constants, crc, data);
}

void run_crc_lanes(const crc_lane_tables& tables, std::span<const uint8_t> span,
                   std::span<uint32_t, crc_lane_count> crcs) {
  run_lanes(tables, span, crcs);
}

#else

bool crc_lanes_supported() { return false; }

bool crc_folding_supported() { return false; }

std::array<uint8_t, 16> crc_fold(const crc_fold_constants&, uint16_t, std::span<const uint8_t>) { return {}; }

std::array<uint8_t, 16> crc_fold_msb_first(const crc_fold_constants&, uint16_t, std::span<const uint8_t>) { return {}; }

void run_crc_lanes(const crc_lane_tables&, std::span<const uint8_t>, std::span<uint32_t, crc_lane_count>) {}

#endif
