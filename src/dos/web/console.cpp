// The console in the browser: the page shows the program's lines in a
// pane (its worker reads standard output byte by byte and shows code page
// 437 as such), there is no terminal and no keyboard. The only keys are the disks
// of the source drive's sequence, as the page put them in order; the page
// is told which one is in the drive at every change, so that it can name
// the image when the program finds the wrong disk.
#include <emscripten.h>
#include <cstdio>
#include <cstdlib>

#include "dos/dos.h"
#include "dos/host.h"
#include "dos/machine.h"
#include "dos/terminal.h"

namespace {

constexpr uint8_t ctrl_c = 3;
constexpr uint8_t carriage_return = 13;

// The worker's hook: the 0-based place in the sequence of the disk now in
// the drive. A page that sets no hook loses nothing but the names.
EM_JS(void, tell_page_disk_inserted, (uint32_t place), {
  if (Module["onDiskInserted"]) Module["onDiskInserted"](place);
});

// With a sequence, every key read puts the next disk in and answers for
// the user; after the last one, and on a drive of one disk, nobody is
// there to answer, so the key is Ctrl-C and the program cancels.
uint8_t next_disk_key() {
  drive_slot& slot = machine().drives[machine().start_drive];
  if (slot.disks.size() < 2 || slot.inserted + 1 >= slot.disks.size()) return ctrl_c;
  ++slot.inserted;
  tell_page_disk_inserted(static_cast<uint32_t>(slot.inserted));
  return carriage_return;
}

}  // namespace

// Standard output goes to the worker as bytes; there is no terminal whose
// characters a converting stream would have to match.
void install_console_output() {}

uint8_t dos_read_key() {
  std::fflush(stdout);
  return next_disk_key();
}

uint8_t bios_get_video_mode() {
  constexpr uint8_t colour_text = 3;
  return colour_text;
}

// The pane has no cursor to hide; the state is kept for the exit, as on a
// host.
void bios_set_cursor_type(uint16_t lines) { machine().cursor_hidden = ((lines >> 8) & 0x20) != 0; }

void dos_exit(uint8_t status) {
  std::fflush(stdout);
  close_all_handles();
  std::exit(status);
}
