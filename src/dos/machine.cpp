#include "dos/machine.h"

#include <string>

namespace {

// Until the start-up (or a test) sets the machine up, it is the machine
// with no host options: drive A, the working directory, and the standard
// handles.
host_machine default_machine() {
  host_machine m;
  std::string reason;
  if (std::shared_ptr<dos_disk> disk = open_host_disk(".", &reason)) m.drives[0].disks.push_back(std::move(disk));
  guard_source_disks(m);
  open_standard_handles(m);
  return m;
}

}  // namespace

void guard_source_disks(host_machine& m) {
  for (drive_slot& slot : m.drives)
    for (const std::shared_ptr<dos_disk>& disk : slot.disks) disk->guard_sources(source_disk_identities);
}

host_machine& machine() {
  static host_machine the_machine = default_machine();
  return the_machine;
}

uint8_t machine_drive_count() {
  const host_machine& m = machine();
  uint8_t count = 0;
  for (uint8_t drive = 0; drive < drive_letters; ++drive) {
    if (!m.drives[drive].disks.empty()) count = static_cast<uint8_t>(drive + 1);
  }
  return count;
}

uint16_t disk_in_drive(uint8_t drive, dos_disk** disk) {
  if (drive >= machine_drive_count()) return dos_invalid_drive;
  drive_slot& slot = machine().drives[drive];
  if (slot.disks.empty()) return dos_drive_not_ready;
  // The disk that a key read took out lets go of what it read, so that a
  // sequence of a hundred images holds one in memory.
  if (slot.told_inserted != slot.inserted) {
    slot.disks[slot.told_inserted]->taken_out();
    slot.told_inserted = slot.inserted;
  }
  *disk = slot.disks[slot.inserted].get();
  return dos_ok;
}

std::string given_path(const drive_slot& slot, size_t index) {
  if (index < slot.given_paths.size()) return slot.given_paths[index];
  return slot.disks[index]->host_path();
}

namespace {

constexpr uint8_t ctrl_c = 3;
constexpr uint8_t carriage_return = 13;

// The key read after the program said which disk it wants: the disk found
// is in, and the read answers for the user; a disk that no disk of the
// sequence holds is said and gets one answer, which the program finds
// wrong (under --keep-going it gives up the disk's files), and the next
// read cancels. A drive of one disk that was answered for, or that
// does not hold the disk, leaves the key to the keyboard.
bool answer_wish(drive_slot& slot, char letter, uint8_t* key) {
  disk_wish& wish = slot.wish;
  const bool sequence = slot.disks.size() >= 2;
  switch (wish.state) {
    case wish_state::found:
      wish.state = wish_state::answered;
      *key = carriage_return;
      return true;
    case wish_state::missing:
      if (!sequence) return false;
      say_disk_missing(slot, letter);
      wish.state = wish_state::answered;
      wish.ended_at_missing = true;
      *key = carriage_return;
      return true;
    case wish_state::answered:
      if (!sequence) return false;
      *key = ctrl_c;
      return true;
    case wish_state::none: break;
  }
  return false;
}

}  // namespace

// A drive with a sequence of disks that the program has not told which
// disk it wants changes to the next one at every key read and answers for
// the user (a carriage return); after the last one it cancels (Ctrl-C),
// and the last disk stays in.
bool next_disk_for_key(uint8_t* key) {
  drive_slot& slot = machine().drives[machine().start_drive];
  if (slot.wish.state != wish_state::none)
    return answer_wish(slot, static_cast<char>('A' + machine().start_drive), key);
  if (slot.disks.size() < 2) return false;
  if (slot.inserted + 1 < slot.disks.size()) {
    ++slot.inserted;
    *key = carriage_return;
  } else {
    *key = ctrl_c;
  }
  return true;
}

std::vector<host_identity> source_disk_identities() {
  drive_slot& source = machine().drives[machine().start_drive];
  if (!source.disk_identities_taken) {
    for (const std::shared_ptr<dos_disk>& disk : source.disks) {
      if (std::optional<host_identity> identity = identity_of(disk->host_path())) {
        source.disk_identities.push_back(*identity);
      }
    }
    source.disk_identities_taken = true;
  }
  std::vector<host_identity> identities = source.disk_identities;
  if (!source.disks.empty()) {
    if (std::optional<host_identity> now = identity_of(source.disks[source.inserted]->host_path())) {
      identities.push_back(*now);
    }
  }
  return identities;
}

void close_all_handles() {
  for (open_handle& handle : machine().handles) handle = open_handle{};
}

void reopen_standard_handles() {
  close_all_handles();
  open_standard_handles(machine());
}
