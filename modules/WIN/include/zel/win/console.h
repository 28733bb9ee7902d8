/*
 * The process's console: on Linux the controlling terminal (/dev/tty). A
 * program without a console of its own (the agent) allocates one to show
 * its lines, gives it a title and frees it at the end.
 */
#ifndef ZEL_WIN_CONSOLE_H
#define ZEL_WIN_CONSOLE_H

#include "zel/win/wintypes.h"

namespace win {

/* Attaches the process to a console: opens the controlling terminal
 * (/dev/tty) for reading and writing and keeps it open. Fails (FALSE) when
 * the process already has one (ERROR_ACCESS_DENIED, 5) or when there is no
 * terminal, through the errno map (ENXIO: 231). Fault hook "AllocConsole". */
ZEL_EXPORT BOOL AllocConsole();

/* Detaches the process from its console (closes the terminal that
 * AllocConsole opened). Succeeds also when there is none. Fault hook
 * "FreeConsole". */
ZEL_EXPORT BOOL FreeConsole();

/* Sets the console's title: writes the xterm sequence ESC ] 0 ; title BEL
 * to the console's terminal. Fails without a console (ERROR_INVALID_HANDLE,
 * 6), for a null title (87) or when the write fails (errno map). Fault
 * hook "SetConsoleTitleA". */
ZEL_EXPORT BOOL SetConsoleTitleA(const char* title);

} // namespace win

#endif
