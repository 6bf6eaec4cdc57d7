// The text cursor, through the video BIOS (INT 10h).
#include "support/console.h"

#include <cstdint>

#include "dos/dos.h"

namespace {

constexpr uint8_t monochrome_text_mode = 7;
// Start line in CH, end line in CL: the bottom two lines of the character
// cell, 14 lines high in mode 7 and 8 lines otherwise.
constexpr uint16_t monochrome_underline = 0x0C0D;
constexpr uint16_t colour_underline = 0x0607;
// Bit 5 of the start line switches the cursor off.
constexpr uint16_t cursor_off = 0x2000;

}  // namespace

void cursor_hide() { bios_set_cursor_type(cursor_off); }

void cursor_show() {
  if (bios_get_video_mode() == monochrome_text_mode)
    bios_set_cursor_type(monochrome_underline);
  else
    bios_set_cursor_type(colour_underline);
}
