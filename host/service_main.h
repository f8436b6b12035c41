// The service's run loop: build the owner, start it, serve until told to stop.
#ifndef VLQZ_HOST_SERVICE_MAIN_H_
#define VLQZ_HOST_SERVICE_MAIN_H_

#include "host/command_line.h"

namespace vlqz::host {

// Runs until SIGTERM or SIGINT. Returns the process exit status: 0 after a
// clean stop, 1 when the service could not start.
int ServiceExecute(const CommandLine& command_line);

}  // namespace vlqz::host

#endif  // VLQZ_HOST_SERVICE_MAIN_H_
