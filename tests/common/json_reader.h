// A strict reader of JSON text (RFC 8259), written for the tests apart from
// the program's writer: what a report must be for any other reader to take
// it. It refuses what the RFC refuses (a control character in a string, a
// bad escape, a trailing comma, text after the value, bytes that are not
// UTF-8) and gives the reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct json_value {
  enum class kind { null, boolean, number, string, array, object };
  kind type = kind::null;
  bool boolean = false;
  std::string text;  // a string's UTF-8, or a number as written
  std::vector<json_value> items;
  std::vector<std::pair<std::string, json_value>> members;

  bool is_null() const { return type == kind::null; }
  // A member by name; a null value when there is none (has() tells).
  const json_value& operator[](std::string_view name) const;
  bool has(std::string_view name) const;
  const json_value& operator[](size_t index) const { return items.at(index); }
  // A number as an integer (the tests read counts and offsets).
  int64_t integer() const { return std::stoll(text); }
};

// The value of the whole text, or nullopt with the reason and its offset
// in *error.
std::optional<json_value> read_json(std::string_view text, std::string* error);
