#include "lzw_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// The stream as a reader takes it, written here from the format and not
// from the encoder: code k after a start or clear has the width of this
// table; a clear code restarts the count unless it stands where a literal
// is due.
int width_of_code(size_t k) {
  static constexpr size_t last_code_of_width[] = {254, 766, 1790, 3838, 7934};
  int width = 9;
  for (size_t last : last_code_of_width)
    if (k > last) ++width;
  return width;
}

struct read_stream {
  std::vector<uint16_t> codes;  // up to and with the end code
  std::vector<int> widths;
  size_t bits_after_end = 0;
  bool padding_is_zero = true;
};

read_stream read_codes(const bytes& stream) {
  read_stream read;
  size_t bit = 0;
  auto next_bit = [&] { return (stream[bit / 8] >> (7 - bit % 8)) & 1; };
  size_t k = 0;
  while (true) {
    int width = width_of_code(++k);
    if (bit + static_cast<size_t>(width) > stream.size() * 8) {
      ADD_FAILURE() << "stream ends inside code " << read.codes.size() + 1;
      return read;
    }
    uint16_t code = 0;
    for (int i = 0; i < width; ++i, ++bit) code = static_cast<uint16_t>(code << 1 | next_bit());
    read.codes.push_back(code);
    read.widths.push_back(width);
    if (code == 257) break;
    if (code == 256 && k > 1) k = 0;
  }
  read.bits_after_end = stream.size() * 8 - bit;
  for (; bit < stream.size() * 8; ++bit) read.padding_is_zero = read.padding_is_zero && next_bit() == 0;
  return read;
}

struct decoded {
  bytes output;
  size_t longest_string = 0;
  uint16_t highest_code = 0;
};

// Rebuilds the input from the codes by the format's table rules.
decoded decode(const std::vector<uint16_t>& codes) {
  std::vector<uint16_t> prefix(16384);
  std::vector<uint8_t> suffix(16384);
  std::vector<size_t> length(16384, 1);
  decoded out;
  uint32_t next_code = 258;
  bool literal_due = true;
  uint16_t previous = 0;
  auto string_of = [&](uint16_t code) {
    bytes s(length[code]);
    for (size_t i = s.size(); i-- > 0; code = prefix[code]) s[i] = code < 256 ? static_cast<uint8_t>(code) : suffix[code];
    return s;
  };
  for (uint16_t code : codes) {
    out.highest_code = std::max(out.highest_code, code);
    if (code == 257) break;
    if (literal_due) {
      literal_due = false;
      out.output.push_back(static_cast<uint8_t>(code));
      previous = code;
      continue;
    }
    if (code == 256) {
      literal_due = true;
      next_code = 258;
      continue;
    }
    EXPECT_LE(code, next_code) << "code refers to an entry not yet defined";
    bytes before = string_of(previous);
    bytes s = code < next_code ? string_of(code) : before;
    if (code >= next_code) s.push_back(before.front());
    if (next_code <= 16383) {
      prefix[next_code] = previous;
      suffix[next_code] = s.front();
      length[next_code] = length[previous] + 1;
      ++next_code;
    }
    out.longest_string = std::max(out.longest_string, s.size());
    out.output.insert(out.output.end(), s.begin(), s.end());
    previous = code;
  }
  return out;
}

// A string whose adjacent byte pairs are all different (a de Bruijn
// sequence of pairs): each pair is new when the encoder meets it, so every
// code is one literal byte and code k defines entry 257 + k as the pair
// (input[k - 1], input[k]).
bytes distinct_pairs(size_t length) {
  bytes s;
  for (int a = 0; a < 256; ++a) {
    s.push_back(static_cast<uint8_t>(a));
    for (int b = a + 1; b < 256; ++b) {
      s.push_back(static_cast<uint8_t>(a));
      s.push_back(static_cast<uint8_t>(b));
    }
  }
  s.resize(length);
  return s;
}

bytes text(std::string_view s) { return bytes(s.begin(), s.end()); }

TEST(LzwEncoder, AbababaIsTheWorkedExample) {
  bytes input = text("ABABABA");
  EXPECT_EQ(lzw_codes(input), (std::vector<uint16_t>{65, 66, 258, 260, 257}));
  EXPECT_EQ(lzw_encode(input), (bytes{0x20, 0x90, 0xA0, 0x50, 0x48, 0x08, 0x00, 0x00}));
}

TEST(LzwEncoder, EmptyInputIsTheEndCodeAndPadding) {
  EXPECT_EQ(lzw_encode({}), (bytes{0x80, 0x80, 0x00, 0x00}));
}

TEST(LzwEncoder, WidthGrowsAtTheCodeCountsOfTheFormat) {
  // 8000 literal codes cross every width change; the reader's own width
  // table must give the input back byte for byte.
  bytes input = distinct_pairs(8000);
  bytes stream = lzw_encode(input);
  read_stream read = read_codes(stream);
  ASSERT_EQ(read.codes.size(), input.size() + 1);
  EXPECT_TRUE(std::equal(input.begin(), input.end(), read.codes.begin()));
  for (auto [k, width] : {std::pair{254, 9}, {255, 10}, {766, 10}, {767, 11}, {1790, 11}, {1791, 12},
                          {3838, 12}, {3839, 13}, {7934, 13}, {7935, 14}, {8001, 14}})
    EXPECT_EQ(read.widths[k - 1], width) << "code " << k;
  EXPECT_TRUE(read.padding_is_zero);
  EXPECT_GE(read.bits_after_end, 16u);
  EXPECT_LT(read.bits_after_end, 24u);
}

TEST(LzwEncoder, RoundTripsMixedInput) {
  bytes input;
  for (int i = 0; i < 60000; ++i) input.push_back(static_cast<uint8_t>((i * 7 + i / 13) % 11 == 0 ? i % 256 : 'a' + i % 5));
  read_stream read = read_codes(lzw_encode(input));
  EXPECT_EQ(decode(read.codes).output, input);
}

TEST(LzwEncoder, DefinesEntriesUpTo16383AndNoFurther) {
  bytes input = distinct_pairs(16400);
  // Entry 16383 is the pair defined by code 16126; the pair after it would
  // have been entry 16384. Once the table is full, the first comes out as
  // one code, the second as two literals.
  bytes last_entry = {input[16125], input[16126]};
  bytes past_the_table = {input[16126], input[16127]};
  for (int i = 0; i < 3; ++i) input.insert(input.end(), last_entry.begin(), last_entry.end());
  for (int i = 0; i < 3; ++i) input.insert(input.end(), past_the_table.begin(), past_the_table.end());

  std::vector<uint16_t> codes = lzw_codes(input);
  EXPECT_NE(std::find(codes.begin(), codes.end(), 16383), codes.end());
  EXPECT_EQ(*std::max_element(codes.begin(), codes.end()), 16383);
  read_stream read = read_codes(lzw_encode(input));
  EXPECT_EQ(read.codes, codes);
  EXPECT_EQ(read.widths.back(), 14);
  EXPECT_EQ(decode(read.codes).output, input);
}

TEST(LzwEncoder, NoStringIsLongerThan4000Bytes) {
  // A run of one byte grows the matched string by one per code: 1 + 2 +
  // ... + 4001 bytes would need a 4001-byte string.
  bytes run(8'100'000, 'A');
  decoded limited = decode(lzw_codes(run));
  EXPECT_EQ(limited.output, run);
  EXPECT_EQ(limited.longest_string, 4000u);

  lzw_options raised;
  raised.max_string = 5000;
  EXPECT_GT(decode(lzw_codes(run, raised)).longest_string, 4000u);

  lzw_options small;
  small.max_string = 3;
  decoded short_strings = decode(lzw_codes(bytes(100, 'A'), small));
  EXPECT_EQ(short_strings.output, bytes(100, 'A'));
  EXPECT_EQ(short_strings.longest_string, 3u);
}

// Positions of the clear codes, and the input offset that each stands at.
std::vector<size_t> clear_offsets(const std::vector<uint16_t>& codes) {
  std::vector<size_t> offsets;
  std::vector<uint16_t> so_far;
  for (uint16_t code : codes) {
    if (code == 256) {
      so_far.push_back(257);
      offsets.push_back(decode(so_far).output.size());
      so_far.pop_back();
    }
    so_far.push_back(code);
  }
  return offsets;
}

TEST(LzwEncoder, ClearEveryNCodesRestartsTheTableAndWidth) {
  bytes input = distinct_pairs(1000);
  lzw_options options;
  options.clear_every = 300;
  std::vector<uint16_t> codes = lzw_codes(input, options);
  // 1000 literals: clears after the 300th, 600th and 900th.
  ASSERT_EQ(codes.size(), 1000u + 3 + 1);
  for (size_t at : {300, 601, 902}) EXPECT_EQ(codes[at], 256) << at;
  read_stream read = read_codes(lzw_encode(input, options));
  EXPECT_EQ(read.codes, codes);
  EXPECT_EQ(read.widths[299], 10);  // the 300th code
  EXPECT_EQ(read.widths[300], 10);  // the clear code is code 301
  EXPECT_EQ(read.widths[301], 9);   // the literal after it
  EXPECT_EQ(decode(read.codes).output, input);
}

TEST(LzwEncoder, ClearCodesAtInputOffsets) {
  bytes input(5000, 'x');
  for (size_t i = 0; i < input.size(); i += 7) input[i] = 'y';
  lzw_options options;
  // 0 and the end are passed over; a match never runs over an offset.
  options.clear_at = {0, 2500, 17, 4999, 5000};
  std::vector<uint16_t> codes = lzw_codes(input, options);
  EXPECT_EQ(clear_offsets(codes), (std::vector<size_t>{17, 2500, 4999}));
  EXPECT_EQ(decode(read_codes(lzw_encode(input, options)).codes).output, input);
}

TEST(LzwEncoder, NeverWritesAClearFirstOrTwoInARow) {
  bytes input = text("abcabcabcabcabcabc");
  lzw_options options;
  options.clear_every = 1;
  options.clear_at = {1, 2, 3, 4};
  std::vector<uint16_t> codes = lzw_codes(input, options);
  EXPECT_NE(codes.front(), 256);
  for (size_t i = 1; i < codes.size(); ++i) EXPECT_FALSE(codes[i] == 256 && codes[i - 1] == 256) << i;
  EXPECT_EQ(decode(codes).output, input);
}

TEST(LzwPack, ClearInTheLiteralPlaceDoesNotRestartTheWidths) {
  // After a clear in the literal place (the reader takes it as the byte 0),
  // code 255 still has 10 bits; after a real clear, 9.
  std::vector<uint16_t> literal_clear = {256};
  std::vector<uint16_t> real_clear = {65, 256};
  literal_clear.resize(256, 'a');
  real_clear.resize(257, 'a');
  literal_clear.push_back(257);
  real_clear.push_back(257);

  read_stream literal = read_codes(lzw_pack(literal_clear));
  EXPECT_EQ(literal.codes, literal_clear);
  EXPECT_EQ(literal.widths[254], 10);
  read_stream real = read_codes(lzw_pack(real_clear));
  EXPECT_EQ(real.codes, real_clear);
  EXPECT_EQ(real.widths[2 + 253], 9);  // the 254th code after the clear
  EXPECT_EQ(real.widths[2 + 254], 10);
}

TEST(LzwPack, RefusesACodeWiderThanItsPlace) {
  std::vector<uint16_t> codes = {600, 257};
  EXPECT_THROW(lzw_pack(codes), std::invalid_argument);
}

TEST(LzwPack, PaddingIsOptional) {
  std::vector<uint16_t> codes = {65, 66, 258, 260, 257};
  EXPECT_EQ(lzw_pack(codes, false), (bytes{0x20, 0x90, 0xA0, 0x50, 0x48, 0x08}));
}

}  // namespace
