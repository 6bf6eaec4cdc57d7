// The tests' JSON reader: it must refuse what RFC 8259 refuses, or a
// report that no other reader takes would pass the report's tests.
#include "json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonReader, ReadsValuesEscapesAndUtf8) {
  std::string error;
  const std::optional<json_value> value =
      read_json(R"( {"a": [1, -2.5e3, true, null], "b": "x\u00FC\ud83d\ude00\n\"\\", "c": {}} )", &error);
  ASSERT_TRUE(value.has_value()) << error;
  EXPECT_EQ((*value)["a"].items.size(), 4u);
  EXPECT_EQ((*value)["a"][0].integer(), 1);
  EXPECT_TRUE((*value)["a"][3].is_null());
  EXPECT_EQ((*value)["b"].text, "x\xC3\xBC\xF0\x9F\x98\x80\n\"\\");
  EXPECT_TRUE((*value).has("c"));
  EXPECT_FALSE((*value).has("d"));
}

TEST(JsonReader, RefusesWhatTheRfcRefuses) {
  const char* refused[] = {
      "",                      // no value
      "{\"a\": 1,}",           // a trailing comma
      "[1 2]",                 // no comma
      "\"a\x01\"",             // a control character in a string
      "\"\\x\"",               // a bad escape
      "\"\\ud800\"",           // a lone surrogate
      "\"\xC3\"",              // a cut UTF-8 sequence
      "\"\xC0\xAF\"",          // an overlong form
      "\"\xFF\"",              // a byte that is never UTF-8
      "01",                    // a leading zero
      "1.",                    // no digit after the point
      "{\"a\" 1}",             // no colon
      "[1] x",                 // text after the value
      "{'a': 1}",              // single quotes
      "\"open",                // no end
  };
  for (const char* text : refused) {
    std::string error;
    EXPECT_FALSE(read_json(text, &error).has_value()) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

}  // namespace
