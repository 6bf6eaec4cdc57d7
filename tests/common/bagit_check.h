// A reader of BagIt 1.0 bags (RFC 8493) for the tests, written from the
// RFC's rules and apart from the program's bag writer, so that a bag the
// program leaves is judged by a second reading of the rules and not by the
// code that made it. Its checksums come from libcrypto's EVP interface
// directly, not from the program's own hasher.
//
// It reads the bag's text and files only: a path in a manifest is never
// followed outside the bag, whatever the manifest says.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Every rule that the bag at `bag` breaks, one sentence each, in the order
// found; empty when the bag is complete and valid. Checked:
// - bagit.txt: exactly the two lines "BagIt-Version: 1.0" and
//   "Tag-File-Character-Encoding: UTF-8", no byte-order mark;
// - a data/ directory, and at least one payload manifest
//   (manifest-ALGORITHM.txt);
// - every manifest line: a hexadecimal checksum of the algorithm's length,
//   one or more spaces or tabs, and a path with '/' between its parts, in
//   which %0A, %0D and %25 are decoded and no other '%' stands; no absolute
//   path, no "." or ".." part, nothing outside the bag (links too), no
//   directory, no path listed twice;
// - every payload file listed in every payload manifest, every listed file
//   present, and its checksum right;
// - bag-info.txt, if present: each line "Label: value" or a continuation
//   starting with a space or a tab; Payload-Oxum at most once, and equal to
//   the payload's octets and file count;
// - every tag manifest (tagmanifest-ALGORITHM.txt): lists no payload file
//   and no tag manifest, lists every other tag file, and its checksums are
//   right;
// - the tag files the RFC defines are UTF-8 without a byte-order mark.
std::vector<std::string> bagit_faults(const std::filesystem::path& bag);

// A file's SHA-256 in lower-case hexadecimal, by libcrypto; nothing when
// the file cannot be read.
std::optional<std::string> file_sha256_hex(const std::filesystem::path& file);
