// Test driver of the LTFS writer (not a deliverable).
//
//   mdmltfs --index OUT.xml --image IMG --start-block S --block B
//           [--partition P] [--barcode TEXT]
//     DemultiplexObjectListToLtfs of the native stream on standard input
//     into a fresh index (LtfsCreateIndex); the writer's bytes go to the file
//     IMG from byte S * B on (block S of the partition, the rest of the file
//     zeros), and the index is written to OUT.xml (LtfsIndexWrite).
//   mdmltfs --tape DIR [--format] [--barcode TEXT]
//     The same onto the volume of the emulated tape in DIR (loaded, or
//     formatted first): the writer's bytes go through the volume's device
//     behind the data partition's append position, the writer enters the
//     files into the volume's index, and the index is written at the end.
//
// Writer events go to standard error as "wevent KIND value=V offset=O
// id=I extra=E"; the log as "mdm[SEVERITY]: TEXT"; "result=N" at the end.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "zel/ltfs/LtfsIndexApi.h"
#include "zel/ltfs/LtfsVolumeApi.h"
#include "zel/ltfs/Ltfs_Volume.h"
#include "mdm_stdio.h"
#include "mdm_wevent.h"
#include "zel/mdm.h"
#include "zel/win/crt.h"

namespace {

// Device blocks gathered before they go to the tape: two blocks of the
// usual 512 KiB are what the pipe from the stream's writer holds (1 MiB,
// below), so that it fills the pipe again while they go to the tape.
// Gathering more makes it wait on a full pipe while this side is still
// reading, and each side then waits for the other.
constexpr size_t kGatherBlocks = 2;
// Data blocks of the stream at least this large are read straight into
// the gathering area (StreamReader reads them without its own buffer).
constexpr uint32_t kLendLimit = mdmio::StreamReader::kDirectLimit;

// The bytes gathered for the device. A large data block of the stream is
// read straight behind them ("lent" to the multiplexer as the block's
// address) so that, when the writer hands the same bytes on in order, they
// are already in place and nothing is copied. Until the next read the lent
// bytes stay where they are, whatever else the writer sends first (an
// object's alternate-streams run, a medium's header, data it decoded from
// them): such bytes wait aside and go in front of the lent bytes when
// these come, or at the next read.
struct Gather {
    // The area is not cleared when made (fresh pages cost here when first
    // touched, and only what is written should touch them).
    std::unique_ptr<char[]> bytes;
    size_t capacity = 0;
    size_t first = 0; // the capacity made at once: the gathered blocks and a read
    size_t len = 0; // bytes gathered for the device
    bool lending = false;
    uintptr_t lentAddress = 0; // the address the reader handed out
    size_t lentAt = 0;         // where the lent bytes lie in the area now
    size_t lentSize = 0;       // bytes read into the lent place
    size_t lentUsed = 0;       // of them, taken as gathered bytes
    std::string aside;         // bytes sent while a lend is outstanding

    size_t waiting() const { return len + aside.size(); }
    char* data() { return bytes.get(); }
    void reserve(size_t total)
    {
        if (capacity >= total)
            return;
        const size_t grown = std::max({total, capacity + capacity / 2, first});
        std::unique_ptr<char[]> more(new char[grown]);
        // The gathered bytes, and lent bytes still to come behind them.
        const size_t used = lending ? std::max(len, lentAt + lentSize) : len;
        if (used)
            memcpy(more.get(), bytes.get(), used);
        bytes = std::move(more);
        capacity = grown;
    }
    // The lend ends: what waited aside joins the gathered bytes.
    void release()
    {
        lending = false;
        lentSize = lentUsed = 0;
        if (!aside.empty()) {
            reserve(len + aside.size());
            memcpy(data() + len, aside.data(), aside.size());
            len += aside.size();
            aside.clear();
        }
    }
    // The offset into the lent bytes of an address, or SIZE_MAX.
    size_t lentIndex(const void* p) const
    {
        const uintptr_t a = reinterpret_cast<uintptr_t>(p);
        return lending && a >= lentAddress && a - lentAddress < lentSize ? a - lentAddress : SIZE_MAX;
    }
    void add(const char* src, size_t size)
    {
        const size_t k = lentIndex(src);
        if (k == lentUsed && size <= lentSize - lentUsed) {
            if (!aside.empty()) {
                // Put the waiting bytes in front: the lent bytes not yet
                // taken move behind them.
                const size_t rest = lentSize - lentUsed;
                reserve(len + aside.size() + rest);
                memmove(data() + len + aside.size(), data() + lentAt + lentUsed, rest);
                memcpy(data() + len, aside.data(), aside.size());
                len += aside.size();
                lentAt = len - lentUsed;
                aside.clear();
            }
            len += size; // in place already
            lentUsed += size;
        } else if (k != SIZE_MAX) {
            aside.append(data() + lentAt + k, size);
        } else if (lending) {
            aside.append(src, size);
        } else {
            reserve(len + size);
            memcpy(data() + len, src, size);
            len += size;
        }
    }
    // Whether the gathered bytes may move: no lent byte is still to come.
    bool settled() const { return !lending || (lentUsed == lentSize && aside.empty()); }
};

struct Driver {
    mdmio::StreamReader in;
    MdmLtfsPosition position{};
    std::string barcode;
    // index mode
    FILE* image = nullptr;
    bool failed = false;
    // tape mode
    Ltfs_Volume* volume = nullptr;
    uint64_t base = 0;     // the append block at the first request
    uint64_t written = 0;  // bytes written through the device
    Gather pending;        // bytes gathered for the device
    bool positioned = false;
};

MdmRetCode read_stdin(uint32_t, void* record, void** data, uint32_t count, uint32_t* done, uint32_t)
{
    auto* d = static_cast<Driver*>(static_cast<MdmCallbackRecord*>(record)->userData);
    return d->in.get(data, count, done);
}

bool tape_flush(Driver* d, bool all);

// Tape mode: large blocks go straight behind the gathered bytes. A call
// with the lent address is the same block read on (a pipe gives it in
// pieces); any other call is a new read, and the lend before it ends.
MdmRetCode tape_read(uint32_t, void* record, void** data, uint32_t count, uint32_t* done, uint32_t)
{
    auto* d = static_cast<Driver*>(static_cast<MdmCallbackRecord*>(record)->userData);
    Gather& g = d->pending;
    *done = 0;
    if (g.lending && reinterpret_cast<uintptr_t>(*data) == g.lentAddress) {
        // Nothing of the block is handed on before it is whole, and room
        // for all of it was made at its first read.
        if (g.lentUsed != 0 || !g.aside.empty() || g.lentAt + g.lentSize + count > g.capacity) {
            d->failed = true;
            return 3;
        }
        void* at = g.data() + g.lentAt + g.lentSize;
        MdmRetCode rc = d->in.get(&at, count, done);
        g.lentSize += *done;
        return rc;
    }
    if (g.lending) {
        g.release();
        if (g.len >= kGatherBlocks * d->volume->getDevice()->getBlockSize() && !tape_flush(d, false)) {
            d->failed = true;
            return 3;
        }
    }
    if (count < kLendLimit)
        return d->in.get(data, count, done);
    g.reserve(g.len + count);
    void* at = g.data() + g.len;
    MdmRetCode rc = d->in.get(&at, count, done);
    if (rc == MDM_RC_OK && *done > 0) {
        g.lending = true;
        g.lentAddress = reinterpret_cast<uintptr_t>(at);
        g.lentAt = g.len;
        g.lentSize = *done;
        g.lentUsed = 0;
        *data = at;
    }
    return rc;
}

MdmRetCode image_write(void* user, uint32_t, uint64_t, const void* data, uint32_t size, uint32_t* written,
                       uint32_t)
{
    auto* d = static_cast<Driver*>(user);
    *written = 0;
    if (size == 0)
        return MDM_RC_OK;
    if (fwrite(data, 1, size, d->image) != size) {
        d->failed = true;
        return 3;
    }
    *written = size;
    return MDM_RC_OK;
}

// Hands the gathered bytes to the device. Each of its writes costs the
// device a look at the tape's directory, and bytes that start a block go to
// the tape without a copy: so it gets whole blocks only, the
// rest staying gathered (all of it when `all`).
bool tape_flush(Driver* d, bool all)
{
    Gather& g = d->pending;
    if (!all && !g.settled())
        return true; // at the next read
    g.release(); // nothing of the lend is still to come
    const size_t block = d->volume->getDevice()->getBlockSize();
    const size_t count = all ? g.len : g.len / block * block;
    if (count == 0)
        return true;
    try {
        if (!d->volume->getDevice()->write(g.data(), static_cast<unsigned>(count)))
            return false;
    } catch (const Ltfs_Exception& e) {
        fprintf(stderr, "device: %s (%d)\n", e.what(), e.getCode());
        return false;
    }
    memmove(g.data(), g.data() + count, g.len - count);
    g.len -= count;
    return true;
}

MdmRetCode tape_write(void* user, uint32_t, uint64_t, const void* data, uint32_t size, uint32_t* written,
                      uint32_t)
{
    auto* d = static_cast<Driver*>(user);
    *written = 0;
    if (size == 0)
        return MDM_RC_OK;
    Ltfs_Device* device = d->volume->getDevice();
    // the last blocks of the tape stay free for the index
    if (device->getAvailableSpace() < d->pending.waiting() + size + 4ull * device->getBlockSize())
        return MDM_RC_ERR_NO_SPACE;
    d->pending.add(static_cast<const char*>(data), size);
    if (d->pending.len >= kGatherBlocks * device->getBlockSize() && !tape_flush(d, false)) {
        d->failed = true;
        return 3;
    }
    d->written += size;
    *written = size;
    return MDM_RC_OK;
}

MdmRetCode writer_event(void* user, MdmWriterEvent* ev, MdmWriterEvent*, MdmInternalHandle*)
{
    auto* d = static_cast<Driver*>(user);
    if (ev->type == MDM_WEVENT_BARCODE_REQUEST && !d->barcode.empty())
        ev->extra = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(d->barcode.c_str()));
    if (ev->type == MDM_WEVENT_LTFS_HANDLE) {
        if (d->volume) {
            Ltfs_Device* device = d->volume->getDevice();
            if (!d->positioned) {
                // the data go behind what the data partition holds
                if (!device->seek(device->getAppendPos(1)))
                    return 3;
                d->base = device->getAppendPos(1).getBlock();
                d->positioned = true;
                d->position.index = d->volume->editIndex();
                d->position.partition = 1;
            }
            d->position.startBlock = d->base + d->written / device->getBlockSize();
            d->position.blockOffset = d->written % device->getBlockSize();
        }
        ev->extra = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&d->position));
    }
    mdmio::print_wevent(stderr, *ev,
                        ev->type == MDM_WEVENT_BARCODE_REQUEST || ev->type == MDM_WEVENT_LTFS_HANDLE ? 0
                                                                                                    : ev->extra);
    return MDM_RC_OK;
}

ZelRetCode print_log(void*, const char*, uint32_t, ZelLogSeverity sev, const char* text)
{
    fprintf(stderr, "mdm[%d]: %s\n", static_cast<int>(sev), text);
    return 0;
}

int xml_write(void* context, const char* buffer, int len)
{
    return fwrite(buffer, 1, static_cast<size_t>(len), static_cast<FILE*>(context)) == static_cast<size_t>(len)
               ? len
               : -1;
}

int xml_close(void*)
{
    return 0;
}

MdmRetCode run(Driver& d, MdmTagCb read, MdmMediaWriteCb write, uint32_t block)
{
    MdmContext* ctx = nullptr;
    uint32_t version = 0;
    if (MdmInitModule(nullptr, nullptr, nullptr, &ctx, &version) != MDM_RC_OK)
        return 1;
    MdmSetLogCb(ctx, print_log, nullptr);
    MdmRetCode rc = DemultiplexObjectListToLtfs(ctx, nullptr, MDM_GLOBAL_SESSION_TYPE_REGULAR, 3, nullptr, &d, 0,
                                                nullptr, read, nullptr, nullptr, nullptr, write, &d,
                                                writer_event, &d, block, nullptr);
    MdmCloseModule(&ctx);
    fprintf(stderr, "result=%u\n", rc);
    return rc;
}

int index_mode(Driver& d, const std::string& out, const std::string& image, uint64_t start, uint32_t block)
{
    Ltfs_Index* index = nullptr;
    if (LtfsCreateIndex(&index, print_log, nullptr, "3a8c2b9e-5d1f-4e07-9b6a-0c4d2e8f1a37", "mdmltfs", 0, nullptr,
                        nullptr, nullptr) != 0)
        return 2;
    d.image = fopen(image.c_str(), "w+b");
    if (!d.image || fseeko(d.image, static_cast<off_t>(start * block), SEEK_SET) != 0)
        return 2;
    d.position.startBlock = start;
    d.position.index = index;
    MdmRetCode rc = run(d, read_stdin, image_write, block);
    bool ok = fclose(d.image) == 0 && !d.failed;
    FILE* xml = fopen(out.c_str(), "wb");
    ok = xml && LtfsIndexWrite(index, xml, xml_write, xml_close) == 0 && ok;
    if (xml)
        ok = fclose(xml) == 0 && ok;
    LtfsIndexDelete(&index);
    return rc == MDM_RC_OK && ok ? 0 : 1;
}

int tape_mode(Driver& d, const std::string& dir, bool format)
{
    ZelLtfsContext volume = nullptr;
    if (LtfsInitModule(&volume, dir.c_str(), print_log, nullptr) != 0)
        return 2;
    LtfsRetCode r = format ? LtfsVolumeFormat(volume) : LtfsVolumeLoad(volume);
    if (r != 0) {
        fprintf(stderr, "volume %s failed: %u\n", format ? "format" : "load", r);
        LtfsCloseModule(&volume);
        return 2;
    }
    d.volume = volume;
    d.pending.first = (kGatherBlocks + 2) * volume->getDevice()->getBlockSize();
    MdmRetCode rc = run(d, tape_read, tape_write, volume->getDevice()->getBlockSize());
    if (!tape_flush(&d, true))
        d.failed = true;
    r = rc == MDM_RC_OK && !d.failed ? LtfsVolumeWriteIndex(volume) : 0;
    if (r != 0)
        fprintf(stderr, "index write failed: %u\n", r);
    LtfsCloseModule(&volume);
    return rc == MDM_RC_OK && !d.failed && r == 0 ? 0 : 1;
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
    Driver d;
    std::string index, image, tape;
    uint64_t start = 0;
    uint32_t block = 0;
    bool format = false;
    for (int i = 1; i < argc; i++) {
        std::string o = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (o == "--index")
            index = value();
        else if (o == "--image")
            image = value();
        else if (o == "--start-block")
            start = strtoull(value(), nullptr, 0);
        else if (o == "--block")
            block = static_cast<uint32_t>(strtoul(value(), nullptr, 0));
        else if (o == "--partition")
            d.position.partition = static_cast<uint32_t>(strtoul(value(), nullptr, 0));
        else if (o == "--barcode")
            d.barcode = value();
        else if (o == "--tape")
            tape = value();
        else if (o == "--format")
            format = true;
        else {
            index.clear();
            tape.clear();
            break;
        }
    }
    if (!tape.empty())
        return tape_mode(d, tape, format);
    if (!index.empty() && !image.empty())
        return index_mode(d, index, image, start, block);
    fprintf(stderr, "usage: mdmltfs --index OUT.xml --image IMG --start-block S --block B [--partition P] "
                    "[--barcode TEXT] | --tape DIR [--format] [--barcode TEXT]\n");
    return 2;
}
