// Command-line front of the alternate-stream builder and walker:
//   zel_famalttool build   builds records 500 (two entries), 501, 502, 503
//                          (with and without text), 1000, 77 (name and
//                          data) and 1, ends the build (compressor 2) and
//                          prints the result in hex
//   zel_famalttool walk HEX  walks the buffer, one line per record:
//                          id, then the decoded values; last line the code
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zel/fam/fam.h"
#include "zel/fam/fam_altstreams.h"
#include "zel/fam/zelfam.h"

namespace {

// Every header in build comes from here, so the records differ only in id. Ids 77 and 1 also have
// their name and data lengths set afterward.
FamStreamHeader header(uint32_t id)
{
    return FamStreamHeader{1, 2, id, 0, 100, 0, 0, 0};
}

int build(FamContext* ctx)
{
    // The names and values are writable arrays rather than literals because the structures below
    // hold non-const char pointers.
    char n1[] = "color", n2[] = "size";
    uint8_t v1[] = {'b', 'l', 'u', 'e'}, v2[] = {0, 1, 2};
    // The third values, 4 and 3, are the byte lengths of v1 and v2, which walk uses to print each
    // value in hex.
    FamMetaData md[] = {{n1, v1, 4, 7}, {n2, v2, 3, 0xFFFF}};
    FamMetaDataList mdl{md, 2};
    char h1[] = "Content-Type", hv1[] = "text/plain";
    FamHttpHeader hh[] = {{3, h1, hv1}};
    FamHttpHeadersList hl{hh, 1};
    char acl[] = "owner:rw";
    FamOnlineStorageACL a{acl};
    char why[] = "legal hold";
    FamObjectLockData k1{2, 65535, why}, k2{0, 9, nullptr};
    // Mode 1 starts a build with no input buffer. Walk uses mode 2 and passes the buffer to read.
    if (FamStartAlternateStreams(ctx, 1, nullptr, 0))
        return 2;
    FamStreamHeader h = header(500);
    // Each result is OR-ed into rc, so any failure leaves it nonzero. The adds still go on after a
    // failure, and rc is checked only once, after the end call.
    int rc = FamAddStream(ctx, &h, nullptr, &mdl);
    h = header(501);
    rc |= FamAddStream(ctx, &h, nullptr, &hl);
    h = header(502);
    rc |= FamAddStream(ctx, &h, nullptr, &a);
    h = header(503);
    rc |= FamAddStream(ctx, &h, nullptr, &k1);
    // Two 503 records share one header: k1 carries a text and k2 a null text.
    rc |= FamAddStream(ctx, &h, nullptr, &k2);
    char owner[] = "alice", group[] = "staff";
    FamStat st{};
    st.type = 1;
    st.size = 12345;
    st.accessTime = 1000001;
    st.modificationTime = 2000002;
    st.creationTime = 3000003;
    st.encoding = 1;
    st.attributes = 0x20;
    st.mode = 0100644;
    st.uid = 1000;
    st.gid = 50;
    st.ownerName = owner;
    st.groupName = group;
    h = header(1000);
    // Record 1000 carries a FamStat. Only the fields set above are nonzero, and its owner and
    // group point at local arrays that stay alive until the build ends.
    rc |= FamAddStream(ctx, &h, nullptr, &st);
    h = header(77);
    h.nameLength = 3;
    h.dataLength = 5;
    // For id 77 the name and data are raw bytes whose lengths come from the header: 3 for "abc"
    // and 5 for "12345", so no terminator is counted.
    rc |= FamAddStream(ctx, &h, "abc", "12345");
    h = header(1);
    h.nameLength = 99; // ignored for the end record
    h.dataLength = 99;
    rc |= FamAddStream(ctx, &h, nullptr, nullptr);
    void* out = nullptr;
    uint32_t len = 0;
    rc |= FamEndAternateStreams(ctx, &out, &len);
    if (rc)
        return 3;
    // Two lowercase hex digits per byte, which is the form walk parses back.
    for (uint32_t i = 0; i < len; ++i)
        std::printf("%02x", static_cast<uint8_t*>(out)[i]);
    std::printf("\n");
    return 0;
}

int walk(FamContext* ctx, const char* hex)
{
    std::vector<uint8_t> b;
    // Reads pairs of hex digits. A trailing odd digit is dropped, and a pair strtoul cannot parse
    // becomes 0.
    for (const char* p = hex; p[0] && p[1]; p += 2)
        b.push_back(static_cast<uint8_t>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
    FamRetCode rc = FamStartAlternateStreams(ctx, 2, b.data(), static_cast<uint32_t>(b.size()));
    // Runs until the start call or FamGetNextStream returns nonzero. That final code is printed as
    // the last line.
    while (rc == 0) {
        FamStreamHeader h{};
        void* name = nullptr;
        void* data = nullptr;
        rc = FamGetNextStream(ctx, &h, &name, &data);
        if (rc)
            break;
        // Every line starts with the id, the name length and the data length, then adds the
        // decoded values for the known ids.
        std::printf("%u %u %llu", h.streamId, h.nameLength, static_cast<unsigned long long>(h.dataLength));
        switch (h.streamId) {
        case 500: {
            auto* l = static_cast<FamMetaDataList*>(data);
            std::printf(" %u", l->count);
            for (uint32_t i = 0; i < l->count; ++i) {
                std::printf(" %u %s ", l->entries[i].valueType, l->entries[i].name);
                for (uint32_t j = 0; j < l->entries[i].valueLength; ++j)
                    std::printf("%02x", l->entries[i].value[j]);
            }
            // Each decoded kind is freed with its own function, which takes the address of the
            // pointer.
            FamFreeMetaDataList(ctx, &l);
            break;
        }
        case 501: {
            auto* l = static_cast<FamHttpHeadersList*>(data);
            std::printf(" %u", l->count);
            for (uint32_t i = 0; i < l->count; ++i)
                std::printf(" %u %s %s", l->entries[i].tag, l->entries[i].name, l->entries[i].value);
            FamFreeHttpHeadearsList(ctx, &l);
            break;
        }
        case 502: {
            auto* a = static_cast<FamOnlineStorageACL*>(data);
            std::printf(" %s", a->text);
            FamFreeOnlineStorageACL(ctx, &a);
            break;
        }
        case 503: {
            auto* k = static_cast<FamObjectLockData*>(data);
            std::printf(" %u %u %s", k->first, k->second, k->text ? k->text : "(null)");
            FamFreeObjectLockData(ctx, &k);
            break;
        }
        case 1000: {
            auto* st = static_cast<FamStat*>(data);
            std::printf(" %u %llu %llu %llu %llu %u %o %u %u %s %s", st->type,
                        static_cast<unsigned long long>(st->size),
                        static_cast<unsigned long long>(st->accessTime),
                        static_cast<unsigned long long>(st->modificationTime),
                        static_cast<unsigned long long>(st->creationTime), st->attributes, st->mode,
                        st->uid, st->gid, static_cast<char*>(st->ownerName),
                        static_cast<char*>(st->groupName));
            // FamFreeStatMemory frees what the record holds, as famaltbuf uses it on a stack
            // FamStat. FamMemFree then frees the record itself.
            FamFreeStatMemory(ctx, st);
            FamMemFree(ctx, st);
            break;
        }
        case 1:
            break;
        default:
            // The name and data are printed with explicit lengths because raw records carry no
            // terminator.
            std::printf(" %.*s %.*s", static_cast<int>(h.nameLength), static_cast<char*>(name),
                        static_cast<int>(h.dataLength), static_cast<char*>(data));
            FamMemFree(ctx, name);
            FamMemFree(ctx, data);
        }
        std::printf("\n");
    }
    std::printf("rc %d\n", static_cast<int>(rc));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    FamContext* ctx = nullptr;
    if (argc < 2 || ZelFamInit(nullptr, nullptr, nullptr, &ctx, nullptr, 0))
        return 2;
    std::string cmd = argv[1];
    // An unknown command, or walk without a HEX argument, gives 2.
    int rc = cmd == "build" ? build(ctx) : cmd == "walk" && argc > 2 ? walk(ctx, argv[2]) : 2;
    ZelFamClose(&ctx);
    return rc;
}
