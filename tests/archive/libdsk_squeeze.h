// Squeezed files for the tests, written by libdsk's own squeezer (its "sq"
// compression) around any bytes: no packaged tool squeezes a file that it
// did not write itself, and dsktrans cannot write the flags of a damaged
// disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

// Whether this build of the tests can squeeze (it found libdsk's header).
bool libdsk_can_squeeze();

// Writes bytes, squeezed, to path; false when libdsk refused.
bool libdsk_squeeze(std::span<const uint8_t> bytes, const std::filesystem::path& path);
