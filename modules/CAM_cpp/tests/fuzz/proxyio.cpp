// Proxy declarations as the server's rows give them, and a path: the input's
// lines (newline-separated) are the path, then groups of four: the root, the
// target root (a line "-" is a null text), the target node and the OS type
// (decimal, any value). The path goes through the list's look-up and
// resolution, every declaration's own resolution (as a direct call, served
// or not) and the storage-class service's proxy resolution on a Session's
// context, whose callback answers from the same list.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "zel/camcpp/camcpp.h"

namespace {

ZEL::Session* session()
{
    static ZEL::Session* s = [] {
        auto* made = dynamic_cast<ZEL::Session*>(new_ISession());
        made->initModule("fuzz", "", "", "127.0.0.1", 1, "zel", false, nullptr, ZEL_FALSE);
        return made;
    }();
    return s;
}

std::vector<std::string> lines(const uint8_t* data, size_t size)
{
    std::vector<std::string> out(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n')
            out.emplace_back();
        else
            out.back().push_back(static_cast<char>(data[i]));
    }
    return out;
}

char* text(std::string& line) { return line == "-" ? nullptr : line.data(); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> in = lines(data, size);
    ZEL::Session* s = session();
    const char* path = in[0].c_str();
    ZEL::ProxyIoList list(s);
    for (size_t i = 1; i + 3 < in.size(); i += 4) {
        CAMStr_ProxyIo row = CAMZero_ProxyIo;
        row.ROOT_PATH = text(in[i]);
        row.ROOT_PATH_TARGET = text(in[i + 1]);
        row.H_NODE_TARGET = static_cast<int32_t>(strtol(in[i + 2].c_str(), nullptr, 10));
        row.H_OS_TYPE_TARGET = static_cast<int32_t>(strtol(in[i + 3].c_str(), nullptr, 10));
        list.add(new ZEL::ProxyIo(s, &row));
    }
    if (ZEL::ProxyIo* p = list.exists(path))
        (void)p->getResolvedPath(path);
    (void)list.getResolvedPath(path);
    for (uint64_t i = 0; i < list.getCount(); ++i)
        (void)list.at(i)->getResolvedPath(path);
    s_SQMModuleContext* sqm = s->getSQMModuleContext();
    SQMSetProxyIOList(sqm, &list);
    char* resolved = nullptr;
    int64_t node = 0;
    int32_t os = 0;
    SQMResolveProxyIOPath(sqm, path, &resolved, &node, &os);
    s->flushSqm();
    SQMSetProxyIOList(sqm, nullptr);
    return 0;
}
