// The host's allocator, set for the way the layer uses memory.
#pragma once

// Large blocks (a decoded disk image, 1.44 MB for a floppy) are mapped
// each on its own and given back when freed. glibc otherwise raises its
// threshold for that after the first such block is freed, and from then
// on keeps the decoded images of a disk sequence in its heap, where the
// next image's block cannot reuse the last one's: a hundred ImageDisk
// disks then cost two images of memory instead of one.
void keep_large_blocks_apart();
