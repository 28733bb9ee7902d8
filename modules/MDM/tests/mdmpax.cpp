// Test driver of the PAX writer (not a deliverable).
//
//   mdmpax [--block N] [--dup] [--keyword K=V]... [--barcode TEXT]
//          [--medium BYTES --media PREFIX] [--short-writes] [--mode M]
//     DemultiplexObjectListToPax of the native stream on standard input; the
//     archive on standard output, or on media PREFIX.1, PREFIX.2, ... A
//     medium answers 11 (nothing written) to the first write that would pass
//     BYTES, keeps what follows (the end mark, padding) in its reserve, and
//     the next medium begins at RESTART STREAM. --short-writes writes half of
//     each piece offered (at least one byte). Writer events go to standard
//     error as "wevent KIND value=V offset=O id=I extra=E".
//   mdmpax --decode-global FILE
//     MdmDecodeGlobalHeader of the medium FILE: "sequence N", then one line
//     per record, "KEY=VALUE" (the value in hex when it is not printable).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mdm_stdio.h"
#include "mdm_wevent.h"
#include "zel/mdm.h"
#include "zel/win/crt.h"

namespace {

// A medium's writes are gathered: an archive of small files would
// otherwise cost a system call for every few KiB.
constexpr size_t kMediumBuffer = 1 << 20;

struct Medium {
    FILE* out = stdout;
    std::string prefix;
    uint64_t capacity = 0; // 0: no limit
    uint64_t used = 0;
    bool reserve = false;
    int number = 1;
    bool shortWrites = false;
    std::string barcode;
    bool failed = false;

    bool open_next()
    {
        if (prefix.empty())
            return true;
        if (out && out != stdout)
            fclose(out);
        std::string name = prefix + "." + std::to_string(number++);
        out = fopen(name.c_str(), "wb");
        if (out)
            setvbuf(out, nullptr, _IOFBF, kMediumBuffer);
        used = 0;
        reserve = false;
        return out != nullptr;
    }
};

struct Driver {
    mdmio::StreamReader in;
    Medium medium;
};

MdmRetCode read_stdin(uint32_t, void* record, void** data, uint32_t count, uint32_t* done, uint32_t)
{
    auto* d = static_cast<Driver*>(static_cast<MdmCallbackRecord*>(record)->userData);
    // The demultiplexer is done with a block before it reads the next one.
    return d->in.lend(data, count, done);
}

MdmRetCode media_write(void* user, uint32_t, uint64_t, const void* data, uint32_t size, uint32_t* written,
                       uint32_t)
{
    auto* m = static_cast<Medium*>(user);
    *written = 0;
    if (size == 0)
        return MDM_RC_OK;
    if (m->capacity && !m->reserve && m->used + size > m->capacity) {
        m->reserve = true;
        return MDM_RC_ERR_NO_SPACE;
    }
    uint32_t n = m->shortWrites && size > 1 ? size / 2 : size;
    if (fwrite_unlocked(data, 1, n, m->out) != n) {
        m->failed = true;
        return 3;
    }
    m->used += n;
    *written = n;
    return MDM_RC_OK;
}

MdmRetCode writer_event(void* user, MdmWriterEvent* ev, MdmWriterEvent*, MdmInternalHandle*)
{
    auto* m = static_cast<Medium*>(user);
    if (ev->type == MDM_WEVENT_BARCODE_REQUEST && !m->barcode.empty())
        ev->extra = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(m->barcode.c_str()));
    mdmio::print_wevent(stderr, *ev, ev->type == MDM_WEVENT_BARCODE_REQUEST ? 0 : ev->extra);
    if (ev->type == MDM_WEVENT_RESTART_STREAM && !m->open_next())
        return 3;
    return MDM_RC_OK;
}

MdmRetCode print_event(void*, MdmEvent* ev)
{
    if (ev->type == MDM_EVENT_OBJECT_FAILED)
        fprintf(stderr, "event %u %u %u %u\n", ev->type, ev->a, ev->b, ev->c);
    return MDM_RC_OK;
}

ZelRetCode print_log(void*, const char*, uint32_t, ZelLogSeverity sev, const char* text)
{
    fprintf(stderr, "mdm[%d]: %s\n", static_cast<int>(sev), text);
    return 0;
}

// ---- --decode-global --------------------------------------------------------

MdmRetCode file_read(void* user, uint32_t, uint64_t, void* buffer, uint32_t size, uint32_t* read, uint32_t)
{
    size_t n = fread(buffer, 1, size, static_cast<FILE*>(user));
    *read = static_cast<uint32_t>(n);
    return n == 0 && feof(static_cast<FILE*>(user)) ? MDM_RC_OBJECT_READ : MDM_RC_OK;
}
void* u_alloc(void*, uint32_t n)
{
    return malloc(n ? n : 1);
}
void* u_realloc(void*, void* p, uint32_t n)
{
    return realloc(p, n ? n : 1);
}
void u_free(void*, void* p)
{
    free(p);
}

int decode_global(const char* path)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return 2;
    MdmContext* ctx = nullptr;
    uint32_t version = 0;
    MdmInitModule(nullptr, nullptr, nullptr, &ctx, &version);
    MdmSetLogCb(ctx, print_log, nullptr);
    uint32_t sequence = 0;
    MdmObjAttributeList list{};
    MdmRetCode rc = MdmDecodeGlobalHeader(ctx, file_read, f, u_realloc, u_alloc, u_free, nullptr, &sequence, &list);
    fclose(f);
    if (rc == MDM_RC_OK) {
        printf("sequence %u\n", sequence);
        for (uint32_t i = 0; i < list.count; i++) {
            const MdmObjAttribute& a = list.attributes[i];
            const auto* v = static_cast<const uint8_t*>(a.value);
            bool printable = true;
            for (uint32_t k = 0; k < a.valueLength; k++)
                printable = printable && v[k] >= 0x20 && v[k] < 0x7f;
            printf("%s=", a.name);
            if (printable)
                fwrite(v, 1, a.valueLength, stdout);
            else
                for (uint32_t k = 0; k < a.valueLength; k++)
                    printf("%02x", v[k]);
            printf("\n");
            free(const_cast<char*>(a.name));
            free(const_cast<void*>(a.value));
        }
        free(list.attributes);
    }
    MdmCloseModule(&ctx);
    fprintf(stderr, "result=%u\n", rc);
    return rc == MDM_RC_OK ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    static char errBuffer[1 << 16];
    setvbuf(stderr, errBuffer, _IOFBF, sizeof errBuffer);
    // A stream on a pipe: 1 MiB of it instead of 64 KiB lets the process
    // writing the stream go on while this one is busy with a burst of its
    // own. Anything that is no pipe, or a size refused, stays as it is.
    (void)win::_setpipesize(0, 1u << 20);
    static char outBuffer[kMediumBuffer];
    setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
    uint32_t block = 10240, session = MDM_GLOBAL_SESSION_TYPE_REGULAR, mode = 3;
    std::vector<std::pair<std::string, std::string>> keywords;
    Driver d;
    for (int i = 1; i < argc; i++) {
        std::string o = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (o == "--decode-global")
            return decode_global(value());
        if (o == "--block")
            block = static_cast<uint32_t>(strtoul(value(), nullptr, 0));
        else if (o == "--dup")
            session = MDM_GLOBAL_SESSION_TYPE_MDS_DUPLICATION;
        else if (o == "--mode")
            mode = static_cast<uint32_t>(strtoul(value(), nullptr, 0));
        else if (o == "--keyword") {
            std::string kv = value();
            size_t eq = kv.find('=');
            keywords.push_back({kv.substr(0, eq), eq == std::string::npos ? "" : kv.substr(eq + 1)});
        } else if (o == "--barcode")
            d.medium.barcode = value();
        else if (o == "--medium")
            d.medium.capacity = strtoull(value(), nullptr, 0);
        else if (o == "--media")
            d.medium.prefix = value();
        else if (o == "--short-writes")
            d.medium.shortWrites = true;
        else {
            fprintf(stderr, "usage: mdmpax [--block N] [--dup] [--keyword K=V]... [--barcode TEXT] "
                            "[--medium BYTES --media PREFIX] [--short-writes] | --decode-global FILE\n");
            return 2;
        }
    }
    if (!d.medium.prefix.empty() && !d.medium.open_next())
        return 2;
    std::vector<MdmObjAttribute> attrs;
    for (auto& [k, v] : keywords)
        attrs.push_back({k.c_str(), v.data(), static_cast<uint32_t>(v.size()), 0});
    MdmObjAttributeList list{attrs.data(), static_cast<uint32_t>(attrs.size())};
    MdmContext* ctx = nullptr;
    uint32_t version = 0;
    if (MdmInitModule(nullptr, nullptr, nullptr, &ctx, &version) != MDM_RC_OK)
        return 1;
    MdmSetLogCb(ctx, print_log, nullptr);
    MdmRetCode rc = DemultiplexObjectListToPax(ctx, nullptr, session, mode, nullptr, &d, 0, nullptr, read_stdin,
                                               nullptr, print_event, nullptr, media_write, &d.medium, writer_event,
                                               &d.medium, block, keywords.empty() ? nullptr : &list);
    MdmCloseModule(&ctx);
    bool ok = fflush(d.medium.out) == 0 && !d.medium.failed;
    if (d.medium.out != stdout)
        ok = fclose(d.medium.out) == 0 && ok;
    fprintf(stderr, "result=%u\n", rc);
    return rc == MDM_RC_OK && ok ? 0 : 1;
}
