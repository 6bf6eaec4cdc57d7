// The text cursor as the machine keeps it.
#include <gtest/gtest.h>

#include "dos/host.h"
#include "dos/machine.h"
#include "support/console.h"

namespace {

TEST(Cursor, HideThenShow) {
  host_reset();
  cursor_hide();
  EXPECT_TRUE(machine().cursor_hidden);
  cursor_show();
  EXPECT_FALSE(machine().cursor_hidden);
}

}  // namespace
