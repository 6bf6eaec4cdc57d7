// The process in the browser (host_process.h): a run is a module made
// afresh in the page's worker, its standard streams the worker's own, and
// no signal ends it (the page ends a run by ending its worker, and the
// worker's memory file system goes with it), so there is nothing to set.
#include "dos/host_process.h"

void host_process_start() {}

void host_quiet_write_signals() {}
