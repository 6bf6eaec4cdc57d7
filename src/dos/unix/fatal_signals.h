// What a signal that ends the process puts back first: a terminal that a
// key read or raw mode has changed, and a cursor left hidden. Without it a
// kill at a disk prompt would leave the user's terminal without echo, line
// editing or the signal keys. And what it takes away: a file still being
// written under its temporary name, which must not outlive the run.
#pragma once

#include <termios.h>

// At start-up: SIGHUP, SIGINT, SIGQUIT and SIGTERM remove the unfinished
// files and put back what is recorded below, then end the process by the same signal with its default
// action, so that whoever waits for it sees it die of that signal. A signal
// that the process was started with ignored stays ignored.
void install_fatal_signal_handlers();

// Records a terminal's settings, to be put back if a fatal signal comes
// before forget_terminal_settings(token). Call it before the change. The
// latest record is put back first, so a terminal changed twice ends as it
// was before both. Gives -1 (nothing recorded) when 16 are held already.
int record_terminal_settings(int fd, const termios& settings);
void forget_terminal_settings(int token);

// Whether the cursor is hidden on standard output, a terminal, so that a
// fatal signal shows it again.
void record_cursor_hidden(bool hidden);

// Records a file that is being written under a temporary name (an
// absolute path), to be removed if a fatal signal comes before
// forget_unfinished_file(token). Gives -1 (nothing recorded) when 16 are
// held already or the path is longer than a host path can be: such a file
// stays as kill -9 leaves one, under its plainly unfinished name.
int record_unfinished_file(const char* path);
void forget_unfinished_file(int token);
