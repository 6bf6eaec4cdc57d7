// The page takes the report's text itself (render_run_report): a run in
// the browser writes no report file.
#include "dos/dos.h"
#include "dos/host_report_file.h"

uint16_t host_write_report_file(const std::string&, std::string_view, std::string* why) {
  *why = "the page keeps the report itself";
  return dos_access_denied;
}
