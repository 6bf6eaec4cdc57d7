// The MS-DOS services that quobrant calls, one function per service.
//
// Each function stands for one INT 21h (or INT 10h) call and answers as
// DOS does: a function that DOS reports through the carry flag returns 0
// on success or the DOS error code (what AX holds with carry set), and
// hands its values back through pointers. Nothing here prints or exits,
// except dos_exit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using dos_handle = uint16_t;

inline constexpr dos_handle dos_stdin = 0;
inline constexpr dos_handle dos_stdout = 1;
inline constexpr dos_handle dos_stderr = 2;
inline constexpr dos_handle dos_no_handle = 0xFFFF;

// DOS error codes.
enum : uint16_t {
  dos_ok = 0x00,
  dos_invalid_function = 0x01,
  dos_file_not_found = 0x02,
  dos_path_not_found = 0x03,
  dos_too_many_open_files = 0x04,
  dos_access_denied = 0x05,
  dos_invalid_handle = 0x06,
  dos_arena_trashed = 0x07,
  dos_not_enough_memory = 0x08,
  dos_invalid_block = 0x09,
  dos_invalid_access = 0x0C,
  dos_invalid_drive = 0x0F,
  dos_write_protected = 0x13,
  dos_drive_not_ready = 0x15,
  dos_data_error = 0x17,  // a sector that could not be read (CRC error)
  dos_sector_not_found = 0x1B,
  dos_write_fault = 0x1D,
  dos_read_fault = 0x1E,
  dos_general_failure = 0x1F,
};

// Access modes of function 3Dh.
enum dos_access : uint8_t {
  dos_read_only = 0,
  dos_write_only = 1,
  dos_read_write = 2,
};

// Attributes of function 3Ch and of directory entries.
enum : uint16_t {
  dos_attr_normal = 0x00,
  dos_attr_read_only = 0x01,
  dos_attr_directory = 0x10,
};

// Origins of function 42h.
enum dos_origin : uint8_t {
  dos_seek_set = 0,
  dos_seek_cur = 1,
  dos_seek_end = 2,
};

// IOCTL device information word (4400h, 4401h).
enum : uint16_t {
  dos_devinfo_is_device = 0x0080,
  dos_devinfo_raw = 0x0020,
};

// The run-time library's status record: mode bits as its stat() gives them.
enum : uint16_t {
  dos_mode_device = 0x2000,
  dos_mode_directory = 0x4000,
  dos_mode_regular = 0x8000,
};

struct dos_file_status {
  uint16_t mode;
  uint32_t size;
  uint16_t date;
  uint16_t time;
};

// File services.
uint16_t dos_create(const char* path, uint16_t attributes, dos_handle* handle);  // 3Ch
uint16_t dos_open(const char* path, dos_access access, dos_handle* handle);      // 3Dh
uint16_t dos_close(dos_handle handle);                                           // 3Eh
uint16_t dos_read(dos_handle handle, void* buffer, uint16_t count, uint16_t* done);          // 3Fh
uint16_t dos_write(dos_handle handle, const void* buffer, uint16_t count, uint16_t* done);   // 40h
uint16_t dos_seek(dos_handle handle, int32_t offset, dos_origin origin, uint32_t* position); // 42h
// The run-time library's filelength(): the length of an open file, the
// position left where it was.
uint16_t dos_file_length(dos_handle handle, uint32_t* length);
// The run-time library's stat(): a path's mode, size, date and time.
uint16_t dos_stat(const char* path, dos_file_status* status);
uint16_t dos_mkdir(const char* path);   // 39h
uint16_t dos_remove(const char* path);  // 41h

// Drive services. Drive numbers count from 0 = A, except dos_disk_free,
// which takes 0 = current drive, 1 = A.
uint8_t dos_select_disk(uint8_t drive);  // 0Eh: selects, returns the number of drives
uint8_t dos_current_drive();             // 19h
// 36h, with the free space in full rather than in 16-bit cluster counts.
// A drive with no disk, or none at all, gives an error and 0 free bytes.
uint16_t dos_disk_free(uint8_t drive, uint64_t* free_bytes);

// The disk that the program asks for next, told to the layer before its
// prompt as a DOS program tells a resident driver: the disk whose root
// holds a file named name, a DOS pattern in which '?' stands for any one
// character. A name whose extension is a number N names disk N of a set by
// its volume files ("FILE????.12"); another, the disk that holds the set's
// catalogue ("RESTCTRL"). A drive with several disks puts that disk in at
// once, whatever order they were given in; the next key read then answers
// for the user. Returns 0 when the drive holds it; dos_file_not_found when
// no disk of the drive's sequence does (the next key read answers once,
// the one after cancels); dos_drive_not_ready for a drive of one disk that
// does not hold it, whose disk is changed by hand.
uint16_t dos_want_disk(uint8_t drive, const char* name);
// What the program knows of its set that tells its disks from another
// set's, told to the drive before dos_want_disk: the first disk of each of
// the set's count files, in the order of their volume files' numbers
// (FILE0001 first), 0 or less where the catalogue names none. A volume
// file of disk N whose number is past count, or whose file begins on a
// later disk than N, is of no disk N of this set: a disk whose volume files
// of disk N are all such holds disk N of another set, and the drive says so
// on standard error and takes it as not given (another disk of the
// sequence that holds disk N of this set is taken). count 0: nothing known.
void dos_tell_set_first_disks(uint8_t drive, const int16_t* first_disks, uint16_t count);
// Why no disk of the drive's sequence holds the disk that dos_want_disk
// was last told of, when it answered dos_file_not_found: the disks that
// could not be used (unreadable, refused) are counted against the set's
// disks, from 1 to the highest given or asked for, that no disk holds.
enum dos_disk_lack : uint8_t {
  dos_lack_not_given,  // no disk of the sequence was left unused: it was not given
  dos_lack_unusable,   // no more of the set's disks lack than disks could not be used
  dos_lack_either,     // more lack than could not be used: not given, or not usable
};
dos_disk_lack dos_wanted_disk_lack(uint8_t drive);
// The program asks for no further disk of the drive: its walk is over, and
// an end with a status other than 0 is none of the drive's disks' doing.
void dos_want_no_disk(uint8_t drive);
// For the listing: which disk of the set each disk of the drive's sequence
// holds, by its volume files named stem.N ('?' any one character), said on
// standard error with the paths the user gave. A drive of one disk is left
// unnamed.
void dos_name_sequence_disks(uint8_t drive, const char* stem);

// Whether the bytes that the disk in the drive gives may be wrong though
// they read, as a program asks a driver for a disk's status after its
// reads: an image read under --salvage whose checksum of the whole does
// not hold. words (room bytes) receives why, "" for a disk whose bytes are
// trusted. Returns 0, or the error of a drive with no disk.
uint16_t dos_disk_doubt(uint8_t drive, char* words, uint16_t room);
// File date and time of an open handle, DOS packed forms (5700h, 5701h).
uint16_t dos_get_file_datetime(dos_handle handle, uint16_t* date, uint16_t* time);
uint16_t dos_set_file_datetime(dos_handle handle, uint16_t date, uint16_t time);

// IOCTL device information (4400h, 4401h).
uint16_t dos_ioctl_get_info(dos_handle handle, uint16_t* info);
uint16_t dos_ioctl_set_info(dos_handle handle, uint16_t info);

// 07h: one character from standard input, without echo and without
// Ctrl-C processing (Ctrl-C comes back as 3).
uint8_t dos_read_key();

// Memory services over conventional memory, in 16-byte paragraphs. A block
// is addressed by its first byte; its memory control block lies in the 16
// bytes below it. When a request cannot be met, *largest receives the size
// in paragraphs of the largest free block (48h) or the largest size the
// block could have in place (4Ah).
uint16_t dos_allocate(uint16_t paragraphs, uint8_t** block, uint16_t* largest);  // 48h
uint16_t dos_resize(uint8_t* block, uint16_t paragraphs, uint16_t* largest);     // 4Ah
uint16_t dos_release(uint8_t* block);                                            // 49h

// The program's own settings that host options carry, where a DOS program
// would find settings in its environment: --keep-going goes on past a file
// that cannot be restored; --salvage (which sets keep_going too) keeps what
// can be read of a damaged one; each --only, in the order given, a DOS
// pattern of the files to restore (none: all of them).
struct dos_program_settings {
  bool keep_going;
  bool salvage;
  std::vector<std::string> only;
};
dos_program_settings dos_get_program_settings();

// 4Ch: ends the program with a return code. Standard output is flushed.
[[noreturn]] void dos_exit(uint8_t status);

// Video BIOS, INT 10h.
uint8_t bios_get_video_mode();             // 0Fh
void bios_set_cursor_type(uint16_t lines); // 01h, CH = start line, CL = end line

// The program's own entry point, which the start-up calls with the
// program's arguments (host options taken away) once the machine is set up.
int quobrant_main(int argc, char* argv[]);
