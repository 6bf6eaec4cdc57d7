// The browser has no block devices (unix/media.h): its file system holds
// files and directories only, and a path that were one would be refused
// as a drive that cannot be read.
#include "dos/unix/media.h"

namespace {

class no_block_device : public medium_source {
 public:
  uint16_t open_medium(std::unique_ptr<sector_source>*, std::string* why) override {
    *why = "a block device, which the browser cannot read";
    return dos_general_failure;
  }
};

}  // namespace

std::unique_ptr<medium_source> block_device_medium(const std::string&) { return std::make_unique<no_block_device>(); }
