// The record of a run that --report writes: what the program told the
// layer of its set and of each entry (dos.h's dos_record_* services), with
// what the layer itself knows (the disks given, their images' SHA-256, the
// host names of the files written, the command line, the times and the exit
// status), as one JSON document (RFC 8259, UTF-8).
//
// The SHA-256 of a restored file is taken from the bytes as they go through
// dos_write to the handle the program named as the entry's target, so the
// file is never read again; an image's, once per disk at the end of the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dos/disk/disk.h"
#include "dos/disk/sector_notes.h"
#include "dos/dos.h"
#include "dos/sha256.h"

// What the run knows of one entry of the catalogue.
struct report_entry {
  std::string path;    // the stored DOS path (CP437 bytes)
  std::string target;  // the DOS name restored to; empty until named
  std::optional<std::string> host_path;  // below the destination drive's directory, UTF-8
  uint32_t size = 0;   // the stored size
  uint16_t date = 0;
  uint16_t time = 0;
  uint8_t method = 0;
  bool passed_over = false;  // the catalogue marks it to be skipped
  dos_entry_status status = dos_entry_status::not_tried;
  bool status_told = false;  // the program said what became of it
  std::string reason;
  std::vector<std::pair<int64_t, int64_t>> damaged_ranges;  // first and last byte
  std::vector<int16_t> disks;
  std::optional<sha256_digest> digest;
  uint64_t bytes_written = 0;
};

// The hasher of one open target handle.
struct report_hashing {
  dos_handle handle = dos_no_handle;
  int16_t entry = -1;
  uint8_t drive = 0;
  dos_names names;  // the target's names below its drive's root
  sha256 hash;
  uint64_t bytes = 0;
};

// An image file as the report describes it.
struct reported_image {
  std::string format;
  std::optional<uint64_t> bytes;
  std::optional<std::string> sha256;
};

// One disk given to the source drive, as the report names it.
struct reported_disk {
  char drive = 'A';
  size_t position = 1;     // in the drive's sequence, from 1
  std::string path;        // the host path as given, or its --given-as name
  std::string format;      // "raw image", a format's name, "directory", ...
  std::optional<uint64_t> bytes;        // the image file's size
  std::optional<std::string> sha256;    // of the image file, lower-case hex
  // A directory: the SHA-256 of each volume file the run read, by name.
  std::vector<std::pair<std::string, std::string>> volume_sha256;
  std::optional<int32_t> holds_disk;    // the set's disk number it holds
  // Every sector the run knows cannot be read, merged and sorted, first
  // and last, as the medium numbers its 512-byte sectors (sector_notes.h).
  sector_ranges unreadable_sectors;
  // Sectors that a flux capture gave only on a later revolution; 0 for
  // other formats.
  uint64_t later_revolution_sectors = 0;
  std::string refusal;     // why it could not be used; empty when it could
  // --decoded-from: format, bytes and sha256 above are the given file's,
  // and this the image that the run read, decoded from it.
  std::optional<reported_image> read_as;
};

// The run's record, in the machine (machine.h).
struct report_state {
  std::string path;       // --report FILE; empty: no file
  bool wanted = false;    // record the run (--report, or keep_run_report)
  std::vector<std::string> command_line;
  int64_t started = 0;    // seconds since 1970, UTC
  bool has_set = false;
  std::string set_kind;
  std::string set_name;
  int16_t file_count = 0;
  std::string volume_stem;  // the volume files' names, '?' any character
  std::vector<report_entry> entries;
  int16_t entry_in_hand = -1;
  std::vector<report_hashing> hashing;
  // The root files the run opened on each disk of the source drive.
  std::vector<std::vector<std::string>> files_read;
  std::optional<std::vector<reported_disk>> disks;  // hashed once
  bool ended = false;
  uint8_t status = 0;
  int64_t ended_at = 0;
};

// Records the run without a --report file (a bag stores the report as a
// tag file): from now on the layer keeps the record and hashes writes.
// Call it once the machine is set up: apply_host_settings starts a fresh
// record. Each entry's digest and host path are in machine().report.entries.
void keep_run_report();
// Whether the run is being recorded.
bool run_report_wanted();
// The disks given to the source drive, in the order given, each image
// hashed once (the first call hashes, later ones reuse it).
std::vector<reported_disk> reported_disks();
// The report's JSON text as the run stands; once report_run_ended has
// noted the end (dos_exit calls it first thing after the program's last
// output), with its end time and status.
std::string render_run_report();

// For the layer: the start-up's command line and time; a write to a
// handle (hashed when it is an entry's target); a handle closed; the end.
void report_run_started(std::vector<std::string> command_line);
void report_handle_written(dos_handle handle, const void* buffer, uint16_t count);
void report_handle_closed(dos_handle handle);
void report_source_file_read(size_t disk_index, const dos_names& names);
// At the run's end: the end noted, the report file written (a temporary
// name beside it, renamed). A report that cannot be written is said on
// standard error; false then.
bool report_run_ended(uint8_t status);
