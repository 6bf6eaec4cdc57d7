/*
 * Turns the text of a rescue map into a sorted list of the byte areas that were not rescued, and
 * searches that list for a range. parse_rescue_map cuts the text into lines and fields and hands
 * each line that has fields to a map_parser, which takes the first as the status line and the
 * others as blocks. finish must come after the last line, as it adds the tail that no block
 * covers. The search relies on the order and merging that the parser keeps.
 */
#include "dos/disk/rescue_map.h"

#include <algorithm>
#include <optional>

namespace {

// '\r' counts as blank, so a map with CRLF line ends parses the same.
constexpr std::string_view blank = " \t\r\f\v";

// The whitespace-separated fields of a line, a '#' and what follows it
// (ddrescuelog's annotations) left out.
std::vector<std::string_view> fields_of(std::string_view line) {
  line = line.substr(0, line.find('#'));
  std::vector<std::string_view> fields;
  for (;;) {
    const size_t start = line.find_first_not_of(blank);
    if (start == std::string_view::npos) return fields;
    line.remove_prefix(start);
    const size_t end = std::min(line.find_first_of(blank), line.size());
    fields.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // 99 is above both bases, so parse_number refuses the character with the same test that stops an
  // 'a' in a decimal.
  return 99;
}

// "0x" and hex digits, or decimal digits. A decimal with a leading zero is
// refused: ddrescue would read it as octal.
std::optional<uint64_t> parse_number(std::string_view text) {
  uint64_t base = 10;
  // A bare "0x" is too short for this branch and is refused below for its leading zero; a lone "0"
  // passes as decimal zero.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    const auto digit = static_cast<uint64_t>(digit_value(c));
    // Tested before the multiplication, which would wrap. In decimal, 1844674407370955161 may
    // still take a 5, giving UINT64_MAX, but not a 6.
    if (digit >= base || value > (UINT64_MAX - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

bool is_status_char(std::string_view field, std::string_view allowed) {
  return field.size() == 1 && allowed.find(field[0]) != std::string_view::npos;
}

class map_parser {
 public:
  explicit map_parser(rescue_map* map) : map_(map) {}

  // One line that is not a comment; false with *why on refusal.
  bool take(const std::vector<std::string_view>& fields, size_t line_number, std::string* why) {
    if (!seen_status_) {
      seen_status_ = true;
      // The numbers of the status line are only checked for form; nothing of them is kept.
      const bool status_line = (fields.size() == 2 || fields.size() == 3) && parse_number(fields[0]) &&
                               is_status_char(fields[1], "?*/-FGR+") &&
                               (fields.size() == 2 || parse_number(fields[2]));
      if (!status_line) return refuse(why, "line " + std::to_string(line_number) + " is not its status line");
      return true;
    }
    // With a field count other than 3 both stay empty, so the test below refuses the line before
    // it looks at fields[2].
    const std::optional<uint64_t> pos = fields.size() == 3 ? parse_number(fields[0]) : std::nullopt;
    const std::optional<uint64_t> size = fields.size() == 3 ? parse_number(fields[1]) : std::nullopt;
    if (!pos || !size || !is_status_char(fields[2], "?*/-+"))
      return refuse(why, "line " + std::to_string(line_number) + " is not \"pos size status\"");
    // Keeps *pos + *size from wrapping in the lines below.
    if (*size > UINT64_MAX - *pos) return refuse(why, "line " + std::to_string(line_number) + " ends past 2^64");
    if (*pos < covered_)
      return refuse(why, "line " + std::to_string(line_number) + " overlaps the block before it");
    // A gap between two blocks is an area the map says nothing about.
    if (*pos > covered_) add_unfinished(covered_, *pos);
    // After a finished block 0 to 0x1000, a '-' block at 0x2000 of size 0x1000 adds the gap 0x1000
    // to 0x2000, then itself, merged into one area 0x1000 to 0x3000.
    if (fields[2] != "+") add_unfinished(*pos, *pos + *size);
    covered_ = std::max(covered_, *pos + *size);
    return true;
  }

  bool finish(std::string* why) {
    if (!seen_status_) return refuse(why, "it has no status line");
    add_unfinished(covered_, UINT64_MAX);
    if (map_->unfinished.size() > rescue_map_most_areas) {
      *why = "a GNU ddrescue map file with more than " + std::to_string(rescue_map_most_areas) + " unfinished areas";
      return false;
    }
    return true;
  }

 private:
  static bool refuse(std::string* why, const std::string& what) {
    *why = "not a GNU ddrescue map file: " + what;
    return false;
  }

  void add_unfinished(uint64_t begin, uint64_t end) {
    if (begin >= end) return;
    std::vector<byte_area>& areas = map_->unfinished;
    if (!areas.empty() && areas.back().end == begin) {
      // Blocks arrive in order, so a new area can touch only the last one.
      areas.back().end = end;
    } else if (areas.size() <= rescue_map_most_areas) {
      // The list may grow to one area over the limit and no further: that one tells finish to
      // refuse the map, while memory stays bounded.
      areas.push_back({begin, end});
    }
  }

  rescue_map* map_;
  bool seen_status_ = false;
  // The end of the last block taken; everything below it has been accounted for.
  uint64_t covered_ = 0;
};

}  // namespace

bool parse_rescue_map(std::string_view text, rescue_map* map, std::string* why) {
  *map = rescue_map{};
  map_parser parser(map);
  size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    // The last line may lack its '\n'; the min keeps the removal within the text.
    text.remove_prefix(std::min(end + 1, text.size()));
    const std::vector<std::string_view> fields = fields_of(line);
    if (fields.empty()) continue;
    if (!parser.take(fields, line_number, why)) return false;
  }
  return parser.finish(why);
}

uint64_t first_unfinished_byte(const rescue_map& map, uint64_t begin, uint64_t end) {
  // The first area that ends after begin; the areas are in order and apart.
  const auto area = std::upper_bound(map.unfinished.begin(), map.unfinished.end(), begin,
                                     [](uint64_t at, const byte_area& a) { return at < a.end; });
  // With one area 0x1000 to 0x3000, a range from 0x800 to 0x2000 gives 0x1000, one from 0x1800
  // gives 0x1800, and one from 0x3000 gives its end.
  if (area == map.unfinished.end() || area->begin >= end) return end;
  return std::max(area->begin, begin);
}
