// The interactive run mode: the configuration window as the main window,
// with the crash reporter set up for interactive use, until it is closed.
#ifndef VLQZ_HOST_GUI_INTERACTIVE_MAIN_H_
#define VLQZ_HOST_GUI_INTERACTIVE_MAIN_H_

#include "host/command_line.h"

namespace vlqz::gui {

// Returns the process exit status.
int RunInteractive(int argc, char** argv, const host::CommandLine& command_line);

}  // namespace vlqz::gui

#endif  // VLQZ_HOST_GUI_INTERACTIVE_MAIN_H_
