/*
 * ZEL::ZelInstancesList: the server instances one archive server host
 * serves, read without a Session and without any user. load opens a
 * short-lived server context of its own (monitoring connect type), reads
 * the servers' information ("get_servers_info") and each instance's server
 * process ("get_kvb_server"), then disconnects and closes the context, also
 * when one of the steps failed.
 *
 * Nothing here throws: failures go to the list's log listener (error lines
 * whose where text is "ZEL::ZelInstancesList::load[<source>:<line>]") and
 * come back as false or a ZelRetCode (0 success, 5 index outside the list).
 *
 * The list owns its instances and lends them: getInstance's result must not
 * be deleted nor used after the list is gone. The list itself belongs to
 * the caller of new_IZelInstancesList, who deletes it through the virtual
 * destructor. Copying a list is refused.
 *
 * Slot order of IZelInstancesList: setLogClass, resetLogContext,
 * cloneListener, destructor, load, size, getInstance.
 */
#ifndef ZEL_CAMCPP_ZELINSTANCESLIST_H
#define ZEL_CAMCPP_ZELINSTANCESLIST_H

#include <stdint.h>

#include <string>
#include <vector>

#include "zel/camcpp/interface.h"
#include "zel/camcpp/loglistener.h"
#include "zel/camcpp/types.h"

namespace ZEL {

class IZelInstance;

class ZEL_EXPORT IZelInstancesList : public ILogListener {
public:
    ZEL_INTERFACE(IZelInstancesList)
    virtual ~IZelInstancesList();
    // Reads the instances and appends them to those held; true when every
    // step succeeded.
    virtual bool load() = 0;
    virtual uint64_t size() = 0;
    // 5 for an index at or beyond size (the output untouched); else 0 and
    // the index-th instance in the server's row order, lent.
    virtual ZelRetCode getInstance(uint32_t index, IZelInstance*& instance) = 0;
};

class ZEL_EXPORT ZelInstancesList : public IZelInstancesList {
public:
    ZelInstancesList();
    // A null host is the empty text.
    ZelInstancesList(char const* host, int32_t port);
    ZelInstancesList(const ZelInstancesList&) = delete;
    ZelInstancesList& operator=(const ZelInstancesList&) = delete;
    ~ZelInstancesList() override;

    void setLogClass(ILogClass* logClass, void const* context) override;
    void resetLogContext() override;
    void cloneListener(ILogListener& other) override;
    bool load() override;
    uint64_t size() override;
    ZelRetCode getInstance(uint32_t index, IZelInstance*& instance) override;

private:
    virtual void log(CamLogSeverity severity, const std::string& where, const std::string& text);
    bool loadOn(CAMModuleContext* context, bool& connected);

    LogListener mListener;
    std::string mZelHost;
    int32_t mZelPort;
    std::vector<IZelInstance*> mInstances;
};

} // namespace ZEL

// A new list of the instances served at host:port (nothing asked yet: the
// caller calls load). A null host is the empty text.
extern "C" ZEL_EXPORT ZEL::IZelInstancesList* new_IZelInstancesList(char const* host, uint32_t port);

#endif
