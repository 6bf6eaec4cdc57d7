// Code page 437, the character set of DOS names and console text, and its
// UTF-8 form on the host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Appends the UTF-8 form of one CP437 byte. Bytes below 80h are ASCII and
// pass through unchanged (control codes included: the console needs its
// bell, carriage return and line feed as they are).
void append_cp437_as_utf8(uint8_t byte, std::string& out);

// The UTF-8 form of a CP437 text.
std::string cp437_to_utf8(std::string_view text);
