// The records for a fatal signal (unix/fatal_signals.h) in the browser: no
// signal ends a run there (the page ends one by ending its worker, and
// the worker's memory file system goes with it), and there is no
// terminal, so nothing is recorded and nothing is ever put back.
#include "dos/unix/fatal_signals.h"

int record_terminal_settings(int, const termios&) { return -1; }

void forget_terminal_settings(int) {}

void record_cursor_hidden(bool) {}

int record_unfinished_file(const char*) { return -1; }

void forget_unfinished_file(int) {}
