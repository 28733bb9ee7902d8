// Test driver of the single-object archive and restore (not a deliverable).
//
//   mdmfam archive [-m MODE] [-k MASK] [-s SRC] [-d DST] [-b SIZE] [-l LIST] [PATH...]
//     One whole native stream per object on standard output
//     (MultiplexFAMStreamsOp), for each PATH and each line of LIST (read as
//     the objects are handled), in the order given; both
//     callback lists are freed after every object, as the agent does.
//     Defaults: mode 3, mask 0xDE, formats 0 and 0.
//   mdmfam formats
//     Prints "SRC DST RESULT ACTION CODEC" for every pair of formats 0 to 6.
//   mdmfam load FILE
//     Loads FILE as a storage plug-in and prints "result=N manageExist=M".
//   mdmfam restore [-m MODE] [-c CREATE] [-d DST] [-x EXTRA] [-b SIZE] PATH...
//     Restores the streams of standard input, in order, to the PATHs
//     (DemultiplexFAMStreamsOp). Defaults: mode 3, create 0, format 0.
//     From a seekable input, what was read ahead and not restored is put
//     back at the end, so that a following run reads on from there.
//
// Each object's result goes to standard error as "PATH: result=N"; the exit
// status is 0 only when every result is 0.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "mdm_stdio.h"
#include "zel/mdm.h"

namespace {

struct Driver {
    mdmio::StreamWriter out;
    mdmio::StreamReader in;
};

Driver* driver_of(void* record)
{
    return static_cast<Driver*>(static_cast<MdmCallbackRecord*>(record)->userData);
}

MdmRetCode write_stdout(uint32_t, void* record, void** data, uint32_t count, uint32_t* done, uint32_t)
{
    return driver_of(record)->out.put(*data, count, done);
}

MdmRetCode read_stdin(uint32_t, void* record, void** data, uint32_t count, uint32_t* done, uint32_t)
{
    return driver_of(record)->in.get(data, count, done);
}

int usage()
{
    fprintf(stderr, "usage: mdmfam archive [-m MODE] [-k MASK] [-s SRC] [-d DST] [-b SIZE] [-l LIST] [PATH...]\n"
                    "       mdmfam restore [-m MODE] [-c CREATE] [-d DST] [-x EXTRA] [-b SIZE] PATH...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string what = argv[1];
    if (what == "formats") {
        for (uint32_t src = 0; src <= 6; src++)
            for (uint32_t dst = 0; dst <= 6; dst++) {
                MdmFormatPair pair{77, 77};
                MdmRetCode rc = MdmFormatOperator(src, dst, &pair);
                printf("%u %u %u %u %u\n", src, dst, rc, pair.action, pair.codec);
            }
        return 0;
    }
    if (what == "load" && argc == 3) {
        MdmContext* ctx = nullptr;
        uint32_t version = 0;
        if (MdmInitModule(nullptr, nullptr, nullptr, &ctx, &version) != MDM_RC_OK)
            return 1;
        MdmStorageAccess table{};
        MdmRetCode rc = MdmLoadStorageAccessLib(ctx, argv[2], 40, &table, nullptr);
        printf("result=%u manageExist=%u\n", rc, table.manageExist);
        if (rc == MDM_RC_OK)
            MdmReleaseStorageAccessLib(ctx, &table);
        MdmCloseModule(&ctx);
        return rc == MDM_RC_OK ? 0 : 1;
    }
    if (what != "archive" && what != "restore")
        return usage();
    uint32_t mode = 3, mask = 0xDE, src = 0, dst = 0, create = 0, extra = 0, buffer = 0;
    // The paths in order: given ones, and list files read line by line as
    // the objects are handled (a long list is never held whole).
    struct Source {
        std::string name;
        bool list;
    };
    std::vector<Source> sources;
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        if (a.size() == 2 && a[0] == '-') {
            if (i + 1 >= argc)
                return usage();
            const char* v = argv[++i];
            uint32_t n = static_cast<uint32_t>(strtoul(v, nullptr, 0));
            switch (a[1]) {
            case 'm': mode = n; break;
            case 'k': mask = n; break;
            case 's': src = n; break;
            case 'd': dst = n; break;
            case 'c': create = n; break;
            case 'x': extra = n; break;
            case 'b': buffer = n; break;
            case 'l': sources.push_back({v, true}); break;
            default: return usage();
            }
        } else {
            sources.push_back({a, false});
        }
    }
    MdmContext* ctx = nullptr;
    uint32_t version = 0;
    if (MdmInitModule(nullptr, nullptr, nullptr, &ctx, &version) != MDM_RC_OK)
        return 1;
    if (buffer && MdmSetBufferSize(ctx, buffer) != MDM_RC_OK) {
        MdmCloseModule(&ctx);
        return 1;
    }
    Driver d;
    if (what == "archive")
        d.out.lend(ctx);
    int status = 0;
    uint32_t id = 1;
    auto handle = [&](const std::string& p) {
        MdmRetCode rc;
        if (what == "archive")
            rc = MultiplexFAMStreamsOp(ctx, nullptr, p.c_str(), id++, mode, mask, src, dst, nullptr,
                                       &d, 0, nullptr, write_stdout);
        else
            rc = DemultiplexFAMStreamsOp(ctx, nullptr, p.c_str(), id++, dst, create, mode, nullptr,
                                         &d, 0, nullptr, read_stdin, nullptr, extra);
        MdmFreeInCbList(ctx);
        MdmFreeOutCbList(ctx);
        if (rc != MDM_RC_OK) {
            fprintf(stderr, "\n%s: result=%u\n", p.c_str(), rc);
            status = 1;
        }
    };
    for (const Source& s : sources) {
        if (!s.list) {
            handle(s.name);
            continue;
        }
        std::ifstream list(s.name);
        for (std::string line; std::getline(list, line);)
            if (!line.empty())
                handle(line);
    }
    if (!d.out.flush())
        status = 1;
    d.out.unlend(ctx);
    d.in.giveBack();
    MdmCloseModule(&ctx);
    return status;
}
