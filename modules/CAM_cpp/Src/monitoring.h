// What the classes of the monitoring side share (the instance list, the
// instances, the monitoring session and the monitor): their where texts and
// how a line reaches their log listener.
#ifndef ZEL_CAMCPP_SRC_MONITORING_H
#define ZEL_CAMCPP_SRC_MONITORING_H

#include <string>

#include "zel/camcpp/loglistener.h"

namespace ZEL {
namespace monitoring {

// "<qualified name>[<source file>:<line>]". The module is compiled with the
// project root mapped away, so the file is named from there.
inline std::string where(char const* name, char const* file, int line)
{
    return std::string(name) + "[" + file + ":" + std::to_string(line) + "]";
}

// Hands a line to the listener. An error reaches the sink as where and
// text; the sink's debug, information and warning take one text only, so
// those lines get the where text followed by the text, which would be lost
// otherwise.
inline void forward(LogListener& listener, CamLogSeverity severity, std::string const& where,
                    std::string const& text)
{
    if (severity == CAM_LOG_ERROR)
        listener.log(severity, where, text);
    else
        listener.log(severity, where + text, text);
}

// A text of the server client's, null being the empty text.
inline std::string text(char const* value) { return value ? value : ""; }

} // namespace monitoring
} // namespace ZEL

// ZEL_INTERFACE_BODY for the interfaces of the monitoring side, which
// derive from ILogListener.
#define ZEL_MONITORING_INTERFACE_BODY(I)                    \
    I::I() {}                                               \
    I::I(const I& other) : ILogListener(other) {}           \
    I& I::operator=(const I&) { return *this; }             \
    I::~I() {}

#define ZEL_MONITORING_WHERE(name) ::ZEL::monitoring::where(name, __FILE__, __LINE__)

#endif
