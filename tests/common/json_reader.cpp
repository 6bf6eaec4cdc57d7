/*
 * Parses JSON text into a tree of json_value by recursive descent, in one forward pass. read_json
 * makes a reader for a single call; whole reads one value from it and then insists that nothing
 * but white space is left. The reading methods share the position at_, begin at their first
 * character and leave at_ just past what they took. A method that fails sets reason_ and returns
 * false, its callers return false in turn, and at_, left where reading stopped, becomes the offset
 * in the message. The lookups at the end search the finished tree, which holds its own strings and
 * no view of the text.
 */
#include "json_reader.h"

namespace {

class reader {
 public:
  explicit reader(std::string_view text) : text_(text) {}

  std::optional<json_value> whole(std::string* error) {
    json_value value;
    skip_space();
    if (!read_value(value, 0)) return fail_with(error);
    skip_space();
    if (at_ != text_.size()) {
      reason_ = "text after the value";
      return fail_with(error);
    }
    return value;
  }

 private:
  // The outermost value has depth 0, so 65 nested arrays are read and the 66th is refused. The
  // limit bounds the recursion, and with it the stack that a text of nothing but '[' could use.
  static constexpr int deepest = 64;

  // For "[1 2]" the message ends in "at offset 3": take() skipped the space before it found '2' in
  // place of ',' or ']'.
  std::optional<json_value> fail_with(std::string* error) {
    if (error != nullptr) *error = reason_ + " at offset " + std::to_string(at_);
    return std::nullopt;
  }
  bool fail(const char* reason) {
    reason_ = reason;
    return false;
  }
  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  // Skips white space even when c is not there, so a failed take() can still move at_, though
  // never past a character that matters.
  bool take(char c) {
    skip_space();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // substr() stops at the end of the text, so a cut word such as "tru" compares unequal instead of
  // being read beyond the end. What follows the word is left to the caller: "nullx" fails in
  // whole() on the 'x'.
  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return fail("unknown word");
    at_ += word.size();
    return true;
  }

  bool read_value(json_value& value, int depth) {
    if (depth > deepest) return fail("nested too deep");
    skip_space();
    if (at_ >= text_.size()) return fail("end of text where a value should be");
    const char c = text_[at_];
    if (c == '{') return read_object(value, depth);
    if (c == '[') return read_array(value, depth);
    if (c == '"') {
      value.type = json_value::kind::string;
      return read_string(value.text);
    }
    if (c == 't' || c == 'f') {
      value.type = json_value::kind::boolean;
      value.boolean = c == 't';
      return literal(c == 't' ? "true" : "false");
    }
    // The type is not set here: callers pass a fresh json_value, whose kind is null already.
    if (c == 'n') return literal("null");
    // Whatever starts no other value ends up here, so a single quote or a stray ']' is refused as
    // "not a value".
    return read_number(value);
  }

  bool read_object(json_value& value, int depth) {
    value.type = json_value::kind::object;
    ++at_;
    if (take('}')) return true;
    // Once a comma is taken another member has to follow, which is how {"a": 1,} is refused: the
    // loop meets '}' where a name should start.
    do {
      skip_space();
      std::string name;
      if (at_ >= text_.size() || text_[at_] != '"') return fail("a member without a name");
      if (!read_string(name)) return false;
      if (!take(':')) return fail("no ':' after a member's name");
      json_value member;
      if (!read_value(member, depth + 1)) return false;
      // A repeated name is kept as a further member, in the order of the text; operator[] then
      // finds the first.
      value.members.emplace_back(std::move(name), std::move(member));
    } while (take(','));
    return take('}') ? true : fail("no '}' at an object's end");
  }

  bool read_array(json_value& value, int depth) {
    value.type = json_value::kind::array;
    ++at_;
    if (take(']')) return true;
    do {
      json_value item;
      if (!read_value(item, depth + 1)) return false;
      value.items.push_back(std::move(item));
    } while (take(','));
    return take(']') ? true : fail("no ']' at an array's end");
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // Checks the form only and keeps the characters as written, so no digit is lost to a conversion;
  // integer() converts on demand.
  bool read_number(json_value& value) {
    const size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    if (at_ >= text_.size() || !digit(text_[at_])) return fail("not a value");
    // A leading 0 stands alone. Of "01" only the 0 is taken, and whole() then refuses the 1 as
    // text after the value.
    if (text_[at_] == '0') ++at_;
    else while (at_ < text_.size() && digit(text_[at_])) ++at_;
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (at_ >= text_.size() || !digit(text_[at_])) return fail("no digit after '.'");
      while (at_ < text_.size() && digit(text_[at_])) ++at_;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (at_ >= text_.size() || !digit(text_[at_])) return fail("no digit in an exponent");
      while (at_ < text_.size() && digit(text_[at_])) ++at_;
    }
    value.type = json_value::kind::number;
    value.text = std::string(text_.substr(start, at_ - start));
    return true;
  }

  // Writes the shortest form for the code. 0xFC takes two bytes: 0xC0 | 3 is 0xC3, and 0x80 | 0x3C
  // is 0xBC. Surrogates must be sorted out before the call, as they are not checked here.
  static void append_utf8(uint32_t code, std::string& out) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | code >> 18);
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  bool read_hex4(uint32_t* code) {
    // Checked once for all four digits, so the loop can read without looking for the end.
    if (at_ + 4 > text_.size()) return fail("a short \\u escape");
    uint32_t value = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text_[at_++];
      value <<= 4;
      if (digit(c)) value |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<uint32_t>(c - 'A' + 10);
      else return fail("a bad \\u escape");
    }
    *code = value;
    return true;
  }

  bool read_escape(std::string& out) {
    if (at_ >= text_.size()) return fail("a string that does not end");
    const char c = text_[at_++];
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return fail("a bad escape");
    }
    uint32_t code = 0;
    if (!read_hex4(&code)) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      uint32_t low = 0;
      if (text_.substr(at_, 2) != "\\u") return fail("a lone surrogate");
      at_ += 2;
      if (!read_hex4(&low) || low < 0xDC00 || low > 0xDFFF) return fail("a lone surrogate");
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      return fail("a lone surrogate");
    }
    append_utf8(code, out);
    return true;
  }

  // One UTF-8 sequence taken as it is, checked for its form.
  bool read_utf8(std::string& out) {
    const auto lead = static_cast<uint8_t>(text_[at_]);
    // The lead byte gives the length. 0 marks a byte that can start no sequence: a continuation
    // byte, 0xC0 and 0xC1, which could only start overlong forms, and anything above 0xF4.
    const size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 && lead >= 0xC2 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || at_ + length > text_.size()) return fail("bytes that are not UTF-8");
    // The shift leaves the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<uint8_t>(text_[at_ + k]);
      if ((next & 0xC0) != 0x80) return fail("bytes that are not UTF-8");
      code = code << 6 | (next & 0x3F);
    }
    // The least code that needs each length, indexed by length. E0 80 AF decodes to 0x2F, below
    // the 0x800 of three bytes, and is refused as overlong.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
      return fail("bytes that are not UTF-8");
    out.append(text_.substr(at_, length));
    at_ += length;
    return true;
  }

  // Expects at_ on the opening quote and appends to out without clearing it, so callers pass an
  // empty string.
  bool read_string(std::string& out) {
    ++at_;
    while (at_ < text_.size()) {
      // Unsigned, since with a signed char the bytes from 0x80 up would be negative and pass for
      // control characters below.
      const auto c = static_cast<uint8_t>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return fail("a control character in a string");
      if (c == '\\') {
        ++at_;
        if (!read_escape(out)) return false;
        continue;
      }
      if (!read_utf8(out)) return false;
    }
    return fail("a string that does not end");
  }

  std::string_view text_;
  size_t at_ = 0;
  std::string reason_;
};

const json_value& null_value() {
  // Static, so the reference stays valid after the call. It has no members either, so a chain of
  // lookups by name past a missing member gives null again.
  static const json_value null;
  return null;
}

}  // namespace

const json_value& json_value::operator[](std::string_view name) const {
  for (const auto& [key, value] : members)
    if (key == name) return value;
  return null_value();
}

bool json_value::has(std::string_view name) const {
  for (const auto& member : members)
    if (member.first == name) return true;
  return false;
}

std::optional<json_value> read_json(std::string_view text, std::string* error) { return reader(text).whole(error); }
