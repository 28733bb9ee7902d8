// The Session's lines into the archive server's log. The server client's
// log-package command is not there yet: until it is, these send nothing.
#include "zel/camcpp/session.h"

namespace ZEL {

void Session::logToServer(char const*, char const*, char const*, char const*, int, CamLogSeverity,
                          char const*) const
{
}

void Session::logToServerWithJob(char const*, char const*, char const*, char const*, int, CamLogSeverity,
                                 char const*, int64_t) const
{
}

void Session::_logToServer(char const*, char const*, char const*, char const*, int, CamLogSeverity, char const*,
                           int64_t) const
{
}

} // namespace ZEL
