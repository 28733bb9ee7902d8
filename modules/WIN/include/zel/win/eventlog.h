/*
 * The event log as syslog: event sources of the local machine whose
 * reports go, one datagram each, to the system log socket. Conventions as
 * in win.h (last error, fault hook keyed by the call's name).
 */
#ifndef ZEL_WIN_EVENTLOG_H
#define ZEL_WIN_EVENTLOG_H

#include "zel/win/wintypes.h"

namespace win {

constexpr WORD EVENTLOG_SUCCESS = 0x0;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x1;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x2;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x4;
constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x8;
constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x10;
constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;

/* An event source of the local machine: a null or empty server, "localhost"
 * or the host name (with or without leading backslashes). Another server
 * gives RPC_S_SERVER_UNAVAILABLE (1722): there is no remote event log here.
 * An empty or null source gives ERROR_INVALID_PARAMETER. The handle keeps
 * the source name as the syslog tag. Close it with DeregisterEventSource. */
ZEL_EXPORT HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName);

/* Sends one datagram as glibc's syslog(3) writes it:
 *   "<PRI>Mmm dd hh:mm:ss TAG[PID]: [ID/CATEGORY] TEXT"
 * PRI is facility user (8) plus the level of the type: 1 error (3),
 * 2 warning (4), 0 and 4 information (6), 8 audit success notice (5),
 * 16 audit failure warning (4); others information. TEXT is the strings
 * joined by a blank (empty when there are none), as UTF-8; the data block
 * and the user are not sent. The datagram goes to the socket the setting
 * ZEL_PLATFORM_EVENTLOG names, else /dev/log (where journald or rsyslog
 * listen). The layer writes the datagram itself: syslog(3) changes
 * process-wide state and reports nothing. A send that fails fails the call
 * with the mapped error (an event is never lost silently). */
ZEL_EXPORT BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, void* userSid,
                             WORD numStrings, DWORD dataSize, LPCWSTR* strings, void* rawData);

/* Closes an event source; ERROR_INVALID_HANDLE for anything else. */
ZEL_EXPORT BOOL DeregisterEventSource(HANDLE eventLog);

} // namespace win

#endif
