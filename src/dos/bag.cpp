// The destination drive's folder as a BagIt bag (bag.h): the checks at
// start, and the tag files written at the end of the run.
#include "dos/bag.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "dos/host_files.h"
#include "dos/machine.h"
#include "dos/run_report.h"
#include "dos/sha256.h"

#ifndef QUOBRANT_VERSION
#define QUOBRANT_VERSION "1.0.0"
#endif

namespace {

constexpr std::string_view report_tag_file = "quobrant-report.json";

// The length of the UTF-8 character that begins at text[at], or 0 when
// the bytes there are none: shortest forms only, no surrogates, nothing
// beyond U+10FFFF.
size_t utf8_character_length(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  size_t length = 0;
  // The range allowed for the second byte; a few leads narrow it below, while later bytes may be
  // anything from 80h to BFh.
  uint8_t low = 0x80, high = 0xBF;
  // C0h and C1h are left out because they could only begin overlong forms of ASCII characters.
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  else return 0;
  // After E0h or F0h a smaller second byte would be an overlong form, after EDh a larger one a
  // surrogate, after F4h a larger one beyond U+10FFFF. So ED A0 80, which would be U+D800, fails
  // as A0h is above 9Fh.
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  // Must come before the bytes after the lead are read: a character cut off by the end of the text
  // counts as none.
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

void append_percent(uint8_t byte, std::string& out) {
  static constexpr char digits[] = "0123456789ABCDEF";
  out += '%';
  out += digits[byte >> 4];
  out += digits[byte & 0x0F];
}

std::string digest_hex_of(std::string_view contents) {
  sha256 hasher;
  hasher.update(std::span(reinterpret_cast<const uint8_t*>(contents.data()), contents.size()));
  return sha256_hex(hasher.finish());
}

// Every regular file below folder, its bag path beginning with prefix
// ("data"), hashed now. A link or special file is no payload a bag can
// hold: it is said on standard error and left out, and so is a folder
// that cannot be read.
bool gather_payload(const std::string& folder, const std::string& prefix, std::vector<bag_payload_file>* files,
                    std::string* why) {
  std::vector<std::string> names;
  // A folder or file that cannot be read ends the whole walk with false. The path is put before
  // the reason only where the failure happened; the callers up the recursion pass *why on
  // unchanged.
  if (!host_folder_names(folder, &names, why)) {
    *why = folder + ": " + *why;
    return false;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string host_path = folder + "/" + name;
    const std::string bag_path = prefix + "/" + name;
    switch (host_entry_kind_at(host_path)) {
      case host_entry_kind::folder:
        if (!gather_payload(host_path, bag_path, files, why)) return false;
        break;
      case host_entry_kind::file: {
        bag_payload_file file{bag_path, {}, 0};
        sha256 hasher;
        // Digest and size are taken from the same pieces, so both describe exactly the bytes that
        // were read.
        const bool read = host_read_file(host_path, [&](std::span<const uint8_t> piece) {
          hasher.update(piece);
          file.bytes += piece.size();
        }, why);
        if (!read) {
          *why = host_path + ": " + *why;
          return false;
        }
        file.sha256_hex = sha256_hex(hasher.finish());
        files->push_back(std::move(file));
        break;
      }
      // The entry went away between the listing and this look at it, so there is nothing to list.
      case host_entry_kind::missing:
        break;
      case host_entry_kind::link:
      case host_entry_kind::other:
        std::fprintf(stderr, "quobrant: --bag: %s is no regular file nor folder: it is left out of the manifest\n",
                     host_path.c_str());
        break;
    }
  }
  return true;
}

bool write_tag_file(const bag_place& place, std::string_view name, std::string_view contents, std::string* tag_lines,
                    std::string* why) {
  const std::string path = place.folder + "/" + std::string(name);
  if (!host_write_file(path, contents, why)) {
    *why = path + ": " + *why;
    return false;
  }
  // The digest is of the contents in memory, not of the file read back, and the line is added only
  // once the write has succeeded. The tag manifest passes nullptr, as it cannot list itself.
  if (tag_lines != nullptr) *tag_lines += digest_hex_of(contents) + " " + std::string(name) + "\n";
  return true;
}

}  // namespace

// Works through the text one character at a time: "A%" followed by a byte FFh becomes "A%25%FF".
// *clean is only ever cleared here, never set, so one flag can gather the answer over many calls.
std::string bag_encoded(std::string_view text, bool* clean) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const auto byte = static_cast<uint8_t>(text[at]);
    // Tested before the plain ASCII case, which would otherwise let these three through. Encoding
    // '%' itself keeps a literal "%0A" in a name apart from an encoded line feed.
    if (byte == '\r' || byte == '\n' || byte == '%') {
      append_percent(byte, out);
      ++at;
    } else if (byte < 0x80) {
      out += static_cast<char>(byte);
      ++at;
    } else if (const size_t length = utf8_character_length(text, at); length > 0) {
      out.append(text.substr(at, length));
      at += length;
    } else {
      // Only this one byte is consumed, and the next is judged afresh: E2h followed by 'A' gives
      // "%E2A".
      append_percent(byte, out);
      if (clean != nullptr) *clean = false;
      ++at;
    }
  }
  return out;
}

std::string bag_manifest_text(std::vector<bag_payload_file> files) {
  // The walk's order is not the order of whole paths: it enters folder "a" before it reaches file
  // "a.txt", but "data/a.txt" sorts before "data/a/x", since '.' is less than '/'.
  std::sort(files.begin(), files.end(),
            [](const bag_payload_file& a, const bag_payload_file& b) { return a.path < b.path; });
  std::string text;
  for (const bag_payload_file& file : files) text += file.sha256_hex + " " + bag_encoded(file.path) + "\n";
  return text;
}

// Two files of 10 and 5 bytes give "15.2"; an empty payload gives "0.0".
std::string bag_payload_oxum(std::span<const bag_payload_file> files) {
  uint64_t octets = 0;
  for (const bag_payload_file& file : files) octets += file.bytes;
  return std::to_string(octets) + "." + std::to_string(files.size());
}

std::string bag_info_text(std::string_view date, std::string_view oxum, std::span<const bag_source> sources) {
  std::string text = "Bagging-Date: " + std::string(date) + "\n";
  text += "Payload-Oxum: " + std::string(oxum) + "\n";
  text += "Bag-Software-Agent: quobrant " QUOBRANT_VERSION "\n";
  for (const bag_source& source : sources)
    text += "Source-Image: " + bag_encoded(source.path) + " sha256:" + source.sha256_hex + "\n";
  return text;
}

std::string bag_date_today() {
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const std::chrono::year_month_day date{today};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

// "out/bag/" gives "out", "/bag" gives "/" and "bag" gives ".". Trailing slashes go first, or the
// last name would be taken for the parent; a lone "/" is kept.
std::string bag_parent_folder(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string bag_folder_refusal(const std::string& folder) {
  switch (host_entry_kind_at(folder)) {
    case host_entry_kind::missing:
      if (!host_is_folder(bag_parent_folder(folder)))
        return "no such folder, nor one to make it in: --bag makes a new folder only in one that exists";
      return {};
    case host_entry_kind::file:
      return "a file, not a folder: --bag makes a bag in an empty folder or a new one";
    case host_entry_kind::other:
      return "no folder: --bag makes a bag in an empty folder or a new one";
    // A link is not refused outright: host_is_folder decides below, and after that the emptiness
    // check applies to it as to a folder.
    case host_entry_kind::link:
    case host_entry_kind::folder:
      break;
  }
  if (!host_is_folder(folder)) return "no folder: --bag makes a bag in an empty folder or a new one";
  std::vector<std::string> names;
  std::string why;
  if (!host_folder_names(folder, &names, &why)) return "a folder that cannot be read: " + why;
  if (!names.empty())
    return "the folder is not empty: --bag makes a bag in an empty folder or a new one, and leaves this one as it is";
  return {};
}

// Does not check that the folder is empty; bag_folder_refusal answers that. When making data/
// fails, *place is already filled in and the outer folder stays.
bool bag_open(const std::string& folder, bag_place* place, std::string* why) {
  if (host_entry_kind_at(folder) == host_entry_kind::missing && !host_make_folder(folder, why)) return false;
  place->folder = folder;
  while (place->folder.size() > 1 && place->folder.back() == '/') place->folder.pop_back();
  return host_make_folder(place->payload_folder(), why);
}

bool bag_close(const bag_place& place, std::string_view report_json, std::span<const bag_source> sources,
               std::string* why) {
  std::vector<bag_payload_file> files;
  if (!gather_payload(place.payload_folder(), "data", &files, why)) return false;
  bool clean = true;
  // Called for the flag alone, so that one warning covers the whole bag, however many names need
  // it.
  for (const bag_payload_file& file : files) bag_encoded(file.path, &clean);
  if (!clean) {
    std::fprintf(stderr, "quobrant: --bag: a name below %s is not UTF-8: its bytes that are no part of UTF-8 are "
                         "written %%XX in the manifest\n", place.payload_folder().c_str());
  }
  // Has to be worked out before files is moved into the manifest text below.
  const std::string oxum = bag_payload_oxum(files);
  std::string tag_lines;
  if (!write_tag_file(place, "manifest-sha256.txt", bag_manifest_text(std::move(files)), &tag_lines, why))
    return false;
  if (!report_json.empty() && !write_tag_file(place, report_tag_file, report_json, &tag_lines, why)) return false;
  if (!write_tag_file(place, "bag-info.txt", bag_info_text(bag_date_today(), oxum, sources), &tag_lines, why))
    return false;
  const std::string_view declaration = "BagIt-Version: 1.0\nTag-File-Character-Encoding: UTF-8\n";
  if (!write_tag_file(place, "bagit.txt", declaration, &tag_lines, why)) return false;
  // Comes last because tag_lines must by then hold a line for each of the other tag files. A
  // failure before this leaves those already written in place.
  return write_tag_file(place, "tagmanifest-sha256.txt", tag_lines, nullptr, why);
}

bool close_bag_at_exit() {
  host_machine& m = machine();
  if (!m.bag) return true;
  // The bag is taken out of the machine before any work, so a second call finds none and returns
  // true, even if the first one failed.
  const bag_place place = std::exchange(m.bag, std::nullopt).value();
  // The run's report (run_report.h, made once the run's end is noted) and
  // its disks: an image by its path as given, a folder's files each by
  // the folder's path and the file's name.
  const std::string report_json = run_report_wanted() ? render_run_report() : std::string();
  std::vector<bag_source> sources;
  for (const reported_disk& disk : reported_disks()) {
    // Disks and files without a digest get no Source-Image line.
    if (disk.sha256) sources.push_back({disk.path, *disk.sha256});
    for (const auto& [name, digest] : disk.volume_sha256) sources.push_back({disk.path + "/" + name, digest});
  }
  std::string why;
  if (bag_close(place, report_json, sources, &why)) return true;
  std::fprintf(stderr, "quobrant: --bag: the bag in %s could not be finished: %s\n", place.folder.c_str(),
               why.c_str());
  return false;
}
