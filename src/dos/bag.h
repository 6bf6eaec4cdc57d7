// The destination drive's folder as a BagIt bag (RFC 8493, version 1.0):
// what a run restored, in the bag's payload folder data/, with a manifest
// of every payload file's SHA-256 and the record of the run beside it, so
// that an archive can ingest the restore and check its fixity later.
//
// At start (--bag) the folder must be empty, or not yet made in a folder
// that exists; the drive's root is then its data/ folder. At the end of
// the run, however it ends, the tag files are written in the folder:
//
//   bagit.txt             BagIt-Version: 1.0, Tag-File-Character-Encoding: UTF-8
//   bag-info.txt          Bagging-Date, Payload-Oxum, Bag-Software-Agent and
//                         one Source-Image line per disk given
//   manifest-sha256.txt   "<sha256> data/<path>" for every payload file
//   quobrant-report.json  the run's report, when there is one
//   tagmanifest-sha256.txt  the same for each tag file above
//
// Paths in the tag files are UTF-8, '/' between names, with CR, LF and
// '%' percent-encoded. The names that the drive makes are the UTF-8 form
// of their DOS names (code page 437), so they are UTF-8 already; a byte
// that is no part of UTF-8 (a name that something else put in data/) is
// percent-encoded too, and said on standard error, as no UTF-8 tag file
// can hold it as it is.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The bag's folder on the host.
struct bag_place {
  std::string folder;
  std::string payload_folder() const { return folder + "/data"; }
};

// A disk given to the run: its host path as given and its image's SHA-256
// in lower-case hexadecimal.
struct bag_source {
  std::string path;
  std::string sha256_hex;
};

// A payload file as the manifest and the Payload-Oxum count it: its path
// in the bag ("data/DOCS/A.TXT", the host's bytes), its digest and size.
struct bag_payload_file {
  std::string path;
  std::string sha256_hex;
  uint64_t bytes = 0;
};

// Why the host folder cannot become a bag, for the host-option error line;
// "" when it can: a folder with nothing in it, or none yet where its
// parent folder exists.
std::string bag_folder_refusal(const std::string& folder);

// The folder that holds a host path as given ("." for a bare name).
std::string bag_parent_folder(std::string path);

// Makes the folder (when it is not there yet) and its data/ folder. False
// with the reason in *why.
bool bag_open(const std::string& folder, bag_place* place, std::string* why);

// Writes the tag files, each under a temporary name renamed onto its own:
// the payload manifest over every file below data/ (walked now, each file
// hashed as it is), the report as quobrant-report.json unless report_json
// is empty, bag-info.txt naming the sources in their order, bagit.txt and
// last the tag manifest. False with the reason in *why.
bool bag_close(const bag_place& place, std::string_view report_json, std::span<const bag_source> sources,
               std::string* why);

// The pieces, each as the RFC has it.
// A path or value for a tag file: CR, LF and '%' as %0D, %0A and %25, and
// any byte that is no part of a UTF-8 character as %XX; *clean (when
// given) is set false when there was such a byte.
std::string bag_encoded(std::string_view text, bool* clean = nullptr);
// "<sha256> <path>" lines, one a file, sorted by path.
std::string bag_manifest_text(std::vector<bag_payload_file> files);
// "octets.streamcount".
std::string bag_payload_oxum(std::span<const bag_payload_file> files);
// bag-info.txt's lines: date as YYYY-MM-DD.
std::string bag_info_text(std::string_view date, std::string_view oxum, std::span<const bag_source> sources);
// Today's date on UTC's calendar, YYYY-MM-DD.
std::string bag_date_today();

// For the end of the run (dos_exit): finishes the machine's bag when
// --bag made one, with what the run has to say of itself; once. Says on
// standard error why when it cannot, and returns false then.
bool close_bag_at_exit();
