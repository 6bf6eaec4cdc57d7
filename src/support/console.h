// The text cursor.
#pragma once

void cursor_hide();
void cursor_show();
