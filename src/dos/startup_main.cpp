// The process: the machine is set up from the host options, then the
// program runs with the rest of the command line and its return value
// ends the process as DOS function 4Ch would.
#include "dos/dos.h"
#include "dos/host.h"

int main(int argc, char* argv[]) {
  std::vector<char*> program_argv = host_startup(argc, argv);
  const int program_argc = static_cast<int>(program_argv.size()) - 1;
  dos_exit(static_cast<uint8_t>(quobrant_main(program_argc, program_argv.data())));
}
