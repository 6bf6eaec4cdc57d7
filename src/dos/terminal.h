// The console on a host terminal.
#pragma once

// When standard output is a terminal, puts a stream in place of stdout
// that shows the program's CP437 bytes from 80h up as their characters in
// UTF-8. Redirected output is left as it is. Idempotent.
void install_console_output();
