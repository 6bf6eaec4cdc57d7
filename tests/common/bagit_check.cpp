/*
 * Checks a directory against the BagIt 1.0 rules and collects each departure as a sentence, so one
 * call reports many faults instead of stopping at the first. bagit_faults builds a checker for one
 * bag and runs its steps in a fixed order: the walk over the disk fills the sets of payload and
 * tag files and the octet count, and the manifest and bag-info.txt checks then compare what the
 * text files claim with those sets. The free functions above the class handle text, paths and
 * digests and know nothing of the bag; failures reach the checker as empty optionals and become
 * faults there.
 */
#include "bagit_check.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// The UTF-8 form of U+FEFF. It is well-formed UTF-8, so is_utf8 accepts it and check_tag_text has
// to look for it separately.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Binary mode keeps CR and LF as they stand in the file, which split_lines depends on. An empty
// file gives an empty string, while nothing is returned for a file that cannot be opened or read,
// so callers can tell the two apart.
std::optional<std::string> read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses around the first iterator keep this from being parsed as the declaration
  // of a function.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// The file's digest by the algorithm md, in lower-case hexadecimal, read a
// block at a time so that a large payload file costs no more memory than a
// small one.
std::optional<std::string> file_digest_hex(const fs::path& file, const EVP_MD* md) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // The context is owned by the unique_ptr, so the early returns below free it too.
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) return std::nullopt;
  std::array<char, 65536> block{};
  // The last read usually falls short and sets the fail and end bits, yet its bytes are in the
  // block. They must be hashed by gcount before the loop tests the stream again: a file of 70000
  // bytes gives 65536, then 4464, then stops.
  while (in) {
    in.read(block.data(), block.size());
    const std::streamsize got = in.gcount();
    if (got > 0 && EVP_DigestUpdate(context.get(), block.data(), static_cast<size_t>(got)) != 1) return std::nullopt;
  }
  // Reaching the end sets failbit and eofbit but not badbit, so this singles out a real read
  // error; without it the digest of a part of the file would pass for that of the whole.
  if (in.bad()) return std::nullopt;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_bytes = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &digest_bytes) != 1) return std::nullopt;
  static constexpr char hex_digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < digest_bytes; ++i) {
    // The high half of the byte goes first: A3h becomes "a3". The digits are lower-case, so a
    // listed checksum has to be folded before it is compared.
    hex += hex_digits[digest[i] >> 4];
    hex += hex_digits[digest[i] & 0x0F];
  }
  return hex;
}

// Lines as the text tag files end them: LF, CR or CR LF. The last line
// need not be ended; an ended last line leaves no empty line after it.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The test is made before each line, so a text that ends in a line break stops here and adds no
  // empty line, while an empty line in the middle is kept: "a\r\n\nb" gives "a", "" and "b".
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    // CR LF has to be stepped over as one break, or each such line would be followed by an empty
    // one. At the last character compare sees just that one and so finds no pair.
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing
// above U+10FFFF.
bool is_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    size_t more = 0;
    uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3, code = lead & 0x07;
    } else {
      return false;
    }
    // The last continuation byte stands at i + more and must lie within the text, so a sequence
    // cut off by the end is refused before the loop below reads it.
    if (i + more >= text.size()) return false;
    for (size_t k = 1; k <= more; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits. E2 82 AC starts with 2, becomes 82h and then 20ACh,
      // the euro sign.
      code = (code << 6) | (next & 0x3F);
    }
    // Indexed by the number of continuation bytes: the smallest code that needs that length. The
    // lead byte alone cannot rule out E0 80 80, which decodes to 0 and is below 800h, nor ED A0
    // 80, which is the surrogate D800h, nor F4 90 80 80, which is 110000h.
    const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (code < smallest[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += more + 1;
  }
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// True for an empty text as well; the manifest reader compares the length first. The cast matters
// because isxdigit is undefined for negative char values.
bool is_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Used where case carries no meaning: percent codes, checksums and the labels of bag-info.txt.
std::string lower(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

// A manifest's file path with %0A, %0D and %25 decoded (in either case of
// the hex digits, as RFC 3986 allows); nothing when another '%' stands in
// it, since only those three may be and must be encoded.
std::optional<std::string> decode_manifest_path(std::string_view encoded) {
  std::string decoded;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      decoded += encoded[i];
      continue;
    }
    // Near the end substr gives fewer than two characters, which match none of the codes, so "a%"
    // and "a%2" are refused. Decoding is done once and the result is not scanned again: "%250A"
    // becomes the four characters "%0A", not a line feed.
    const std::string code = lower(encoded.substr(i + 1, 2));
    if (code == "0a") {
      decoded += '\n';
    } else if (code == "0d") {
      decoded += '\r';
    } else if (code == "25") {
      decoded += '%';
    } else {
      return std::nullopt;
    }
    i += 2;
  }
  return decoded;
}

// Why a decoded path may not be used to name a file of the bag, judged by
// its text alone; empty when it may.
std::string path_text_fault(const std::string& path) {
  if (path.find('\\') != std::string::npos) return "has a '\\': '/' separates the parts of a path";
  // front() needs a non-empty path. The manifest reader ensures that, since it passes on a path
  // only when it has found a character that is not blank.
  if (path.front() == '/') return "is absolute";
  size_t start = 0;
  // The bound is inclusive so that a trailing slash is noticed: for "data/" the second round
  // starts at 5, the path's size, and finds an empty part. After a last part without a slash,
  // start is size + 1 and the loop ends.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view part = std::string_view(path).substr(start, end - start);
    if (part.empty()) return "has an empty part";
    if (part == ".") return "has a \".\" part";
    if (part == "..") return "has a \"..\" part, which may lead outside the bag";
    start = end + 1;
  }
  return "";
}

// The slash is part of the test, so "database.txt" and a plain "data" do not count as payload
// paths.
bool starts_with_data(std::string_view path) { return path.starts_with("data/"); }

// "manifest-sha256.txt" with prefix "manifest-" gives "sha256".
std::optional<std::string> algorithm_of(const std::string& name, std::string_view prefix) {
  // The size test demands at least one character between prefix and ".txt": "manifest-.txt" has 13
  // characters, exactly 9 + 4, and is refused. A name beginning "tagmanifest-" does not start with
  // "manifest-", so the two kinds of manifest never mix.
  if (!name.starts_with(prefix) || !name.ends_with(".txt") || name.size() <= prefix.size() + 4) return std::nullopt;
  return name.substr(prefix.size(), name.size() - prefix.size() - 4);
}

bool is_tag_manifest_name(const std::string& name) { return algorithm_of(name, "tagmanifest-").has_value(); }

// One accepted manifest line: the checksum as written, in either case, the path already decoded,
// and the line number, counted from 1, for fault messages.
struct manifest_entry {
  std::string checksum;
  std::string path;
  size_t line = 0;
};

class bag_checker {
 public:
  explicit bag_checker(const fs::path& bag) : bag_(bag) {}

  // The order matters. canonical_bag_ must be set before a listed file is checked, and find_files
  // must run before the manifest and bag-info.txt checks, which compare against the sets and the
  // octet count it gathers. If the bag is not a directory, that is the sole fault, as the other
  // steps would only repeat it in many forms.
  std::vector<std::string> run() {
    std::error_code error;
    if (!fs::is_directory(bag_, error)) return {bag_.string() + " is not a directory"};
    canonical_bag_ = fs::canonical(bag_, error);
    check_declaration();
    check_payload_directory();
    find_files();
    check_payload_manifests();
    check_bag_info();
    check_tag_manifests();
    return faults_;
  }

 private:
  void fault(std::string sentence) { faults_.push_back(std::move(sentence)); }

  void check_declaration() {
    const std::optional<std::string> text = read_text(bag_ / "bagit.txt");
    if (!text) return fault("bagit.txt is missing");
    check_tag_text("bagit.txt", *text);
    const std::vector<std::string> lines = split_lines(*text);
    static const std::array<std::string, 2> expected = {"BagIt-Version: 1.0", "Tag-File-Character-Encoding: UTF-8"};
    if (lines.size() != expected.size())
      fault("bagit.txt has " + std::to_string(lines.size()) + " lines, not the two \"" + expected[0] + "\" and \"" +
            expected[1] + "\"");
    // Only the lines present in both are compared, so a short file is not read past its end; the
    // wrong number of lines has been reported above.
    for (size_t i = 0; i < std::min(lines.size(), expected.size()); ++i) {
      std::string_view line = lines[i];
      // The mark is already a fault from check_tag_text. Dropping it here keeps a correct first
      // line from being reported a second time as wrong.
      if (i == 0 && line.starts_with(byte_order_mark)) line.remove_prefix(byte_order_mark.size());
      if (line != expected[i])
        fault("bagit.txt line " + std::to_string(i + 1) + " is \"" + lines[i] + "\", not \"" + expected[i] + "\"");
    }
  }

  // The tag files this format defines are text in the encoding bagit.txt
  // declares, UTF-8, which forbids a byte-order mark at their start.
  void check_tag_text(const std::string& name, std::string_view text) {
    if (text.starts_with(byte_order_mark)) fault(name + " starts with a byte-order mark");
    if (!is_utf8(text)) fault(name + " is not UTF-8");
  }

  void check_payload_directory() {
    std::error_code error;
    // symlink_status does not follow links, so a data/ that is itself a link counts as missing.
    // find_files uses the same test and then gathers no payload.
    const fs::file_status status = fs::symlink_status(bag_ / "data", error);
    if (!fs::is_directory(status)) fault("the payload directory data/ is missing");
  }

  // The payload files (everything under data/ but directories) and the tag
  // files (everything else), by their paths from the base directory.
  void find_files() {
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(bag_ / "data", error))) {
      for (auto it = fs::recursive_directory_iterator(bag_ / "data", error); !error && it != fs::end(it);
           it.increment(error)) {
        // The iterator does not descend into linked directories, so a link to a directory is kept
        // as an entry of its own. If a manifest lists it, check_listed_file follows the link and
        // reports a directory.
        if (it->is_directory(error) && !it->is_symlink(error)) continue;
        // Paths are stored relative to the bag with forward slashes on each platform, the form
        // manifest paths have, so the two can be compared as plain strings.
        payload_files_.insert(it->path().lexically_relative(bag_).generic_string());
        const uintmax_t size = fs::file_size(it->path(), error);
        if (!error) payload_octets_ += size;
      }
      if (error) fault("data/ cannot be read to its end: " + error.message());
    }
    error.clear();
    for (auto it = fs::recursive_directory_iterator(bag_, error); !error && it != fs::end(it); it.increment(error)) {
      const std::string path = it->path().lexically_relative(bag_).generic_string();
      if (path == "data") {
        // The payload was gathered by the walk above; without this, its files would be entered as
        // tag files too.
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_directory(error) && !it->is_symlink(error)) continue;
      tag_files_.insert(path);
    }
  }

  // Manifests count only in the base directory, so a path with a slash is passed over; such a file
  // remains an ordinary tag file.
  std::vector<std::string> top_level_names(std::string_view prefix) const {
    std::vector<std::string> names;
    for (const std::string& path : tag_files_)
      if (path.find('/') == std::string::npos && algorithm_of(path, prefix)) names.push_back(path);
    return names;
  }

  // The manifest's lines that say a checksum and a usable path; each line
  // that does not is a fault.
  std::vector<manifest_entry> read_manifest(const std::string& name, size_t checksum_length, bool payload) {
    std::vector<manifest_entry> entries;
    const std::optional<std::string> text = read_text(bag_ / name);
    if (!text) {
      fault(name + " cannot be read");
      return entries;
    }
    check_tag_text(name, *text);
    std::map<std::string, size_t> line_of_path;
    const std::vector<std::string> lines = split_lines(*text);
    for (size_t n = 1; n <= lines.size(); ++n) {
      const std::string& line = lines[n - 1];
      const std::string where = name + " line " + std::to_string(n) + ": ";
      // The first blank ends the checksum, and the whole run of blanks after it is skipped. Later
      // blanks belong to the path, so "ab12  data/my file.txt" names "data/my file.txt", and
      // trailing blanks are kept as well.
      const size_t blank = line.find_first_of(" \t");
      if (line.empty() || blank == std::string::npos || blank == 0) {
        fault(where + "\"" + line + "\" is not \"checksum path\" with spaces or tabs between them");
        continue;
      }
      manifest_entry entry{line.substr(0, blank), "", n};
      const size_t path_start = line.find_first_not_of(" \t", blank);
      if (path_start == std::string::npos) {
        fault(where + "no path after the checksum");
        continue;
      }
      if (entry.checksum.size() != checksum_length || !is_hex(entry.checksum)) {
        fault(where + "the checksum \"" + entry.checksum + "\" is not " + std::to_string(checksum_length) +
              " hexadecimal digits");
        continue;
      }
      const std::string encoded = line.substr(path_start);
      const std::optional<std::string> decoded = decode_manifest_path(encoded);
      if (!decoded) {
        fault(where + "the path \"" + encoded + "\" has a '%' that is not %0A, %0D or %25");
        continue;
      }
      entry.path = *decoded;
      // Done on the decoded path, before the path is joined to the bag's directory. Messages quote
      // the encoded form, which cannot break the line as a decoded line feed would.
      if (const std::string why = path_text_fault(entry.path); !why.empty()) {
        fault(where + "the path \"" + encoded + "\" " + why);
        continue;
      }
      if (payload && !starts_with_data(entry.path)) {
        fault(where + "\"" + entry.path + "\" is not in the payload directory data/");
        continue;
      }
      if (!payload && starts_with_data(entry.path)) {
        fault(where + "a tag manifest lists the payload file \"" + entry.path + "\"");
        continue;
      }
      // emplace leaves an existing element alone, so the map keeps the line of the first listing
      // for the message, and only that first entry is checked against its file. The path is copied
      // here, which lets the entry be moved afterwards.
      const auto [seen, first] = line_of_path.emplace(entry.path, n);
      if (!first) {
        fault(where + "\"" + entry.path + "\" is listed again (first on line " + std::to_string(seen->second) + ")");
        continue;
      }
      entries.push_back(std::move(entry));
    }
    return entries;
  }

  // The file a manifest line names: there, a file, inside the bag even
  // after its links are followed, and its checksum the one listed.
  void check_listed_file(const std::string& name, const manifest_entry& entry, const EVP_MD* md) {
    const std::string where = name + " line " + std::to_string(entry.line) + ": ";
    const fs::path file = bag_ / fs::path(entry.path);
    std::error_code error;
    // The weak form accepts a path whose last parts do not exist, so a missing file gets past this
    // step and is reported below as missing instead of as leading outside the bag.
    const fs::path resolved = fs::weakly_canonical(file, error);
    // A payload path must stay under data/ itself: a link from data/ to a tag file of the same bag
    // is refused too.
    const fs::path root = starts_with_data(entry.path) ? canonical_bag_ / "data" : canonical_bag_;
    // Compared part by part, not as text: with the root /tmp/bag, the file /tmp/bag2/x differs at
    // the second name and is outside, although its text starts with the root's. The file is inside
    // when the whole root has been matched.
    const bool inside = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end()).first == root.end();
    if (error || !inside) return fault(where + "\"" + entry.path + "\" leads outside the bag");
    const fs::file_status status = fs::status(file, error);
    if (!fs::exists(status)) return fault(where + "\"" + entry.path + "\" is listed but not in the bag");
    if (fs::is_directory(status)) return fault(where + "\"" + entry.path + "\" is a directory, not a file");
    const std::optional<std::string> actual = file_digest_hex(file, md);
    if (!actual) return fault(where + "\"" + entry.path + "\" cannot be read");
    if (lower(entry.checksum) != *actual)
      fault(where + "the checksum of \"" + entry.path + "\" is wrong: listed " + entry.checksum + ", the file's is " +
            *actual);
  }

  // The manifest's entries, checked against their files; the paths listed.
  std::optional<std::set<std::string>> check_manifest(const std::string& name, std::string_view prefix, bool payload) {
    // Dereferenced without a test because the names come from top_level_names with the same
    // prefix, which keeps only those that give an algorithm.
    const std::string algorithm = *algorithm_of(name, prefix);
    const EVP_MD* md = EVP_get_digestbyname(algorithm.c_str());
    if (md == nullptr) {
      fault(name + ": this checker does not know the algorithm \"" + algorithm + "\"");
      // Nothing, rather than an empty set, tells the callers to skip their comparison; otherwise
      // each file would also be reported as not listed.
      return std::nullopt;
    }
    std::set<std::string> listed;
    // Two hexadecimal digits per digest byte: SHA-256 has 32 bytes, so its checksums must be 64
    // digits long.
    for (const manifest_entry& entry : read_manifest(name, static_cast<size_t>(EVP_MD_size(md)) * 2, payload)) {
      check_listed_file(name, entry, md);
      // The path counts as listed even when its file failed the check, so a wrong checksum is not
      // also reported as an omission.
      listed.insert(entry.path);
    }
    return listed;
  }

  void check_payload_manifests() {
    const std::vector<std::string> manifests = top_level_names("manifest-");
    if (manifests.empty()) fault("there is no payload manifest (manifest-ALGORITHM.txt)");
    // Each manifest must be complete by itself; two that cover the payload only between them both
    // give faults.
    for (const std::string& name : manifests) {
      const std::optional<std::set<std::string>> listed = check_manifest(name, "manifest-", true);
      if (!listed) continue;
      for (const std::string& path : payload_files_)
        if (!listed->contains(path)) fault(name + " does not list the payload file \"" + path + "\"");
    }
  }

  void check_tag_manifests() {
    for (const std::string& name : top_level_names("tagmanifest-")) {
      const std::optional<std::set<std::string>> listed = check_manifest(name, "tagmanifest-", false);
      if (!listed) continue;
      // Tag manifests may neither list one another nor themselves, so the loop below exempts them
      // from having to be listed.
      for (const std::string& path : *listed)
        if (is_tag_manifest_name(path)) fault(name + " lists the tag manifest \"" + path + "\"");
      for (const std::string& path : tag_files_)
        if (!is_tag_manifest_name(path) && !listed->contains(path))
          fault(name + " does not list the tag file \"" + path + "\"");
    }
  }

  void check_bag_info() {
    const std::optional<std::string> text = read_text(bag_ / "bag-info.txt");
    // bag-info.txt is optional, so its absence is no fault.
    if (!text) return;
    check_tag_text("bag-info.txt", *text);
    std::vector<std::pair<std::string, std::string>> elements;
    const std::vector<std::string> lines = split_lines(*text);
    for (size_t n = 1; n <= lines.size(); ++n) {
      const std::string& line = lines[n - 1];
      const std::string where = "bag-info.txt line " + std::to_string(n) + ": ";
      if (line.empty()) {
        fault(where + "an empty line, not \"Label: value\"");
      } else if (is_blank(line.front())) {
        // A continuation: the line break stays in the value, the padding
        // does not.
        if (elements.empty()) {
          fault(where + "a continuation line with no element before it");
        } else {
          // A line of blanks only has no such character; the minimum turns npos into the line's
          // size, and substr gives an empty text instead of throwing.
          const size_t text_start = std::min(line.find_first_not_of(" \t"), line.size());
          elements.back().second += "\n" + line.substr(text_start);
        }
      } else if (const size_t colon = line.find(':'); colon == std::string::npos) {
        fault(where + "\"" + line + "\" has no colon, not \"Label: value\"");
      } else if (colon == 0 || is_blank(line[colon - 1])) {
        fault(where + "the label of \"" + line + "\" is empty or ends in a space or tab");
      } else if (colon + 1 >= line.size() || !is_blank(line[colon + 1])) {
        fault(where + "\"" + line + "\" has no space or tab after its colon");
      } else {
        // Only the one blank after the colon is dropped, so further padding stays in the value.
        // The branch above has made sure that blank exists, hence colon + 2 is at most the line's
        // size: "A: " gives an empty value.
        elements.emplace_back(line.substr(0, colon), line.substr(colon + 2));
      }
    }
    check_payload_oxum(elements);
  }

  // Compares the declared totals with those of find_files. The element is optional; when it is
  // repeated, that is a fault and the first value is still checked.
  void check_payload_oxum(const std::vector<std::pair<std::string, std::string>>& elements) {
    std::vector<std::string> values;
    for (const auto& [label, value] : elements)
      if (lower(label) == "payload-oxum") values.push_back(value);
    if (values.size() > 1) fault("bag-info.txt has Payload-Oxum " + std::to_string(values.size()) + " times, not once");
    if (values.empty()) return;
    const std::string& value = values.front();
    const size_t dot = value.find('.');
    uint64_t octets = 0;
    uint64_t streams = 0;
    // from_chars must consume the whole text and fails when the number exceeds 64 bits. With the
    // digit test this refuses "5.", whose second half is empty, and "1.2.3", whose second half is
    // "2.3"; "279.2" gives 279 octets in 2 files.
    const auto whole_number = [](std::string_view digits, uint64_t& number) {
      if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
      return error == std::errc() && end == digits.data() + digits.size();
    };
    if (dot == std::string::npos || !whole_number(std::string_view(value).substr(0, dot), octets) ||
        !whole_number(std::string_view(value).substr(dot + 1), streams))
      return fault("bag-info.txt: Payload-Oxum \"" + value + "\" is not OctetCount.StreamCount");
    if (octets != payload_octets_ || streams != payload_files_.size())
      fault("bag-info.txt: Payload-Oxum says " + std::to_string(octets) + " octets in " + std::to_string(streams) +
            " files; the payload holds " + std::to_string(payload_octets_) + " octets in " +
            std::to_string(payload_files_.size()) + " files");
  }

  fs::path bag_;
  fs::path canonical_bag_;
  // Ordered sets, so the faults about unlisted files come out in the same order whatever order the
  // directory walk had.
  std::set<std::string> payload_files_;
  std::set<std::string> tag_files_;
  uint64_t payload_octets_ = 0;
  std::vector<std::string> faults_;
};

}  // namespace

// An empty result means that no fault was found. Each call uses a new checker, since the sets and
// counts only grow during a run.
std::vector<std::string> bagit_faults(const std::filesystem::path& bag) { return bag_checker(bag).run(); }

std::optional<std::string> file_sha256_hex(const std::filesystem::path& file) {
  return file_digest_hex(file, EVP_sha256());
}
