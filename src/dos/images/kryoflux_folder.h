// A folder of KryoFlux stream files (kryoflux.h) as a drive's medium: the
// files trackNN.S.raw in it are one disk's tracks. Each is read through
// the host seam (host_image_file.h) as the reader asks; a file changed,
// added to the folder's streams or gone is a new disk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dos/disk/sectors.h"

struct kryoflux_stream_path {
  uint32_t cylinder = 0, head = 0;
  std::string path;
};

// The stream files of the folder at path, by their names: false when it
// holds no track00.0.raw (the disk's first track, any case), so that a
// folder of other files is never taken for a disk.
bool kryoflux_streams_of_folder(const std::string& path, std::vector<kryoflux_stream_path>* streams);

std::unique_ptr<medium_source> kryoflux_folder_medium(std::vector<kryoflux_stream_path> streams);
