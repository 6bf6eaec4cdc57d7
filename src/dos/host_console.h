// What the console asks of the host: the keyboard, console output and the
// terminal's cursor. unix/console.cpp gives them on a POSIX host.
#pragma once

#include <cstdint>

// One key from standard input as DOS function 07h gives it: at once and
// without echo on a terminal, Ctrl-C as 3 and Enter as carriage return;
// Ctrl-C when nothing is left to read.
uint8_t host_read_key();

// Whether standard output is a terminal, where the cursor can be seen.
bool host_output_is_terminal();

// Shows or hides the terminal's cursor; nothing when standard output is
// not a terminal, so that redirected output holds no control sequence.
void host_set_cursor_visible(bool visible);

// When standard output is a terminal, puts a stream in place of stdout
// that shows the program's CP437 bytes from 80h up as their characters in
// UTF-8. Redirected output is left as it is. Idempotent.
void install_console_output();
