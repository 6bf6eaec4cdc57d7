/*
 * Many errno values fold into few DOS codes here, so the errno itself cannot be recovered from
 * what a caller gets back.
 */
#include "dos/unix/host_errno.h"

#include <cerrno>

#include "dos/dos.h"

uint16_t dos_error_from_errno(int error) {
  switch (error) {
    case ENOENT: return dos_file_not_found;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return dos_path_not_found;
    case EMFILE:
    case ENFILE: return dos_too_many_open_files;
    case EROFS: return dos_write_protected;
    case EIO: return dos_general_failure;
    default: return dos_access_denied;
  }
}
