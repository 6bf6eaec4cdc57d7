// The keyboard, the text cursor and the end of the process, as DOS gives
// them; host_console.h is what they ask of the host.
#include <cstdio>
#include <cstdlib>

#include "dos/bag.h"
#include "dos/dos.h"
#include "dos/host.h"
#include "dos/host_console.h"
#include "dos/machine.h"
#include "dos/run_report.h"

uint8_t dos_read_key() {
  std::fflush(stdout);
  uint8_t key = 0;
  if (next_disk_for_key(&key)) return key;
  return host_read_key();
}

uint8_t bios_get_video_mode() {
  constexpr uint8_t colour_text = 3;
  return colour_text;
}

void bios_set_cursor_type(uint16_t lines) {
  // Bit 5 of the start line (CH) switches the cursor off; any other shape
  // is shown as the terminal's own cursor.
  const bool hide = ((lines >> 8) & 0x20) != 0;
  machine().cursor_hidden = hide;
  host_set_cursor_visible(!hide);
}

void dos_exit(uint8_t status) {
  // --help: the usage text that the program ended with is what was asked
  // for, so the end is a success.
  if (!machine().text_at_exit.empty()) {
    std::fputs(machine().text_at_exit.c_str(), stdout);
    status = 0;
  }
  std::fflush(stdout);
  if (status != 0) std::fputs(machine().words_at_early_end.c_str(), stderr);
  if (status != 0 && machine().note_at_early_end) machine().note_at_early_end();
  if (machine().cursor_hidden) host_set_cursor_visible(true);
  // Every way the run ends comes here: the report is written last, with
  // what the run did up to its end.
  report_run_ended(status);
  close_all_handles();
  // Once every file the run made is closed: a bag that cannot be finished
  // is no success.
  if (!close_bag_at_exit() && status == 0) status = 2;
  if (machine().exit_throws) throw host_exit{status};
  std::exit(status);
}
