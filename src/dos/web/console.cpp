// The console in the browser (host_console.h): the page shows the
// program's lines in a pane (its worker reads standard output byte by byte
// and shows code page 437 as such); there is no terminal and no keyboard.
// The disks of the source drive's sequence are the only keys (the key
// read puts the next one in before it asks the host); after the last one
// nobody is there to answer, so the key is Ctrl-C and the program cancels.
#include <cstdint>

#include "dos/host_console.h"

uint8_t host_read_key() {
  constexpr uint8_t ctrl_c = 3;
  return ctrl_c;
}

bool host_output_is_terminal() { return false; }

void host_set_cursor_visible(bool) {}

void install_console_output() {}
