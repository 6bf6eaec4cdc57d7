// The report written as the layer writes a restored file (host_create.h):
// under a temporary name beside its own, which a fatal signal removes,
// then renamed onto its name.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "dos/host_report_file.h"
#include "dos/unix/fatal_signals.h"
#include "dos/unix/host_create.h"

uint16_t host_write_report_file(const std::string& path, std::string_view text, std::string* why) {
  made_beside made;
  if (const uint16_t error = make_beside(path, 0644, &made)) {
    *why = "its folder cannot take a new file";
    return error;
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(made.fd.get(), text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<size_t>(wrote);
  }
  const bool whole = done == text.size() && ::fsync(made.fd.get()) == 0;
  const int write_errno = errno;
  if (!whole || ::rename(made.temporary_path.c_str(), path.c_str()) != 0) {
    *why = std::strerror(whole ? errno : write_errno);
    ::unlink(made.temporary_path.c_str());
    forget_unfinished_file(made.unfinished_token);
    return dos_write_fault;
  }
  forget_unfinished_file(made.unfinished_token);
  return dos_ok;
}
