/*
 * What the probe's server subcommands share: the sink that prints every
 * log line, and the run of one subcommand against the server named by the
 * options (probe.h):
 *
 *   int hosts(int argc, char** argv)
 *   {
 *       return probe::withSession([&](ZEL::Session& s) { ... print ... });
 *   }
 *
 * withSession makes the Session (new_ISession), gives it the sink,
 * initModule, connect, the work, disconnect, closeModule, delete_ISession.
 * A value thrown by any step prints "thrown <type> <value>" and
 * "last-error <code> <server word>" (getLastError), and the Session is
 * deleted (its destructor disconnects and closes what is open).
 */
#ifndef ZEL_CAMCPP_PROBE_SESSION_H
#define ZEL_CAMCPP_PROBE_SESSION_H

#include <functional>
#include <initializer_list>

#include "probe.h"
#include "zel/camcpp/camcpp.h"

namespace probe {

// Prints "<severity> <where>: <text>", or "<severity> <text>" for the
// one-text forms (debug, and the two-argument information and warning).
class PrintSink : public ZEL::ILogClass {
public:
    void debug(void const* context, char const* text) const override;
    void information(void const* context, char const* where, char const* text) const override;
    void information(void const* context, char const* text) const override;
    void warning(void const* context, char const* where, char const* text) const override;
    void warning(void const* context, char const* text) const override;
    void error(void const* context, char const* where, char const* text) const override;
};

PrintSink& sink();

// Inside a catch (...): the thrown line and getLastError's answer.
void printThrown(ZEL::ISession& session);

// initModule with the options; connect with the options' application,
// version and key.
void initModule(ZEL::ISession& session);
void connect(ZEL::ISession& session);

int withSession(const std::function<void(ZEL::Session&)>& work);
// For the benchmarks: initModule, then the server client alone connected
// (CAM_Connect: one request); false, the code printed, when refused.
bool connectClientOnly(ZEL::Session& session);
// A benchmark subcommand "KIND N": KIND one of `kinds`, N rounds. The
// server client alone is connected, body(session, index of KIND in kinds,
// N) runs and returns its checksum, the client is disconnected and
// "KIND N rounds checksum=SUM" printed; a thrown code prints as other
// commands print it. The exit status.
int runBench(int argc, char** argv, const char* usage, std::initializer_list<const char*> kinds,
             const std::function<int64_t(ZEL::Session&, size_t kind, int64_t rounds)>& body);

// A node as the probe prints it (decimal).
std::string node(int64_t value);
// KIND=VALUE,...: new capacities (new_IJobCapacity) in a new list of the
// Session; a piece without "=" or a number before it is passed over.
ZEL::ICapacityList* capacitiesOf(ZEL::Session& session, const std::string& all);

} // namespace probe

#endif
