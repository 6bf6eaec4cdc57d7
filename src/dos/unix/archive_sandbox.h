// The child process in which libdsk decodes an archive image, and the
// bounds that its parent holds it to.
//
// The child opens the image with libdsk under a first seccomp filter (no
// process, no network, no existing file opened for writing), then closes
// itself in to what decoding and reporting need (reading what it holds
// open, memory, writing to the reply pipe), decodes, and writes its reply
// (archive_reply.h). The parent reads the reply under a time bound and a
// size bound, and kills the child when one is reached.
#pragma once

#include <cstdint>
#include <string>

#include "dos/images/archive_image.h"

// Ways to make the child misbehave, for the tests of the containment.
enum class archive_child_fault : uint8_t {
  none,
  crash,    // dies of a signal once libdsk has opened the image
  hang,     // spins for ever once libdsk has opened the image
  garbage,  // writes bytes that are no reply, and exits with status 0
  flood,    // writes sectors without end
};

struct archive_bounds {
  uint32_t time_ms = 5000;  // for the whole decoding of one image
  archive_child_fault fault = archive_child_fault::none;
};

// How the child ended, for the tests and the mutation run's tally.
struct archive_child_ending {
  bool ran = false;          // a child was started
  bool out_of_time = false;  // killed at the time bound
  bool bad_reply = false;    // killed for a malformed or oversized reply
  int signal = 0;            // the signal that ended it, if one did
  int exit_status = -1;      // its exit status, if it exited
};

// read_archive_image under the given bounds; *ending, when given, says how
// the child ended.
archive_result read_archive_image_bounded(const std::string& host_path, const archive_bounds& bounds,
                                          archive_image* image, std::string* why,
                                          archive_child_ending* ending = nullptr);

// Whether this build reads archive images (it was built with libdsk and
// libseccomp).
bool archive_images_supported();

// The child's whole life: decodes the image at path and writes the reply to
// reply_fd. temp_dir is a fresh directory of the parent's for libdsk's
// temporary files. Never returns.
[[noreturn]] void run_archive_child(const std::string& path, const std::string& temp_dir, int reply_fd,
                                    archive_child_fault fault);
