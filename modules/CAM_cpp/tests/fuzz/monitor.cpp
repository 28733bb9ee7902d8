// Monitoring records as a server reply could make them, spread over a
// monitor. The input is a sequence of records, each introduced by one byte:
//   0            a null record;
//   1            category (1 byte), kind (1 byte), a number (8 bytes);
//   2            category (4 bytes, little-endian), kind (4 bytes), a number;
//   3            category (1 byte), a text: its length (1 byte) and bytes;
//   4            category (1 byte), kind 0 with a null text;
// anything else ends the input. After the spreading the records and their
// texts are freed, then every text of the monitor is read: the monitor must
// have copied what it keeps.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "monitorspread.h"
#include "zel/cam/cam_commands.h"

namespace {

// Reads every line it is given.
class Sink : public ZEL::ILogClass {
public:
    void debug(void const*, char const* text) const override { total += strlen(text); }
    void error(void const*, char const* where, char const* text) const override
    {
        total += strlen(where) + strlen(text);
    }
    mutable size_t total = 0;
};

struct Reader {
    const uint8_t* data;
    size_t size;
    bool take(void* out, size_t n)
    {
        if (n > size)
            return false;
        memcpy(out, data, n);
        data += n;
        size -= n;
        return true;
    }
};

struct Record {
    std::unique_ptr<VelnorCAMMonitorInfo> info;
    std::unique_ptr<char[]> text;
};

size_t readAll(const ZEL::IMonitor& m)
{
    size_t n = m.info0.status.text.size() + m.info4.status.text.size() + m.info8.status.text.size() +
               m.info15.status.text.size() + m.info18.status.text.size();
    for (const ZEL::MonitorStatus& s : m.statuses)
        n += s.text.size();
    if (m.storageTypes)
        for (const ZEL::MonitorStorageType& t : *m.storageTypes)
            n += t.status.text.size() + t.id;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in{data, size};
    std::vector<Record> records;
    uint8_t tag = 0;
    while (records.size() < 512 && in.take(&tag, 1)) {
        Record r;
        if (tag == 0) {
            records.push_back(std::move(r));
            continue;
        }
        r.info = std::make_unique<VelnorCAMMonitorInfo>();
        memset(r.info.get(), 0, sizeof *r.info);
        if (tag == 1 || tag == 2) {
            uint32_t category = 0, kind = 0;
            uint8_t small[2];
            if (tag == 1) {
                if (!in.take(small, 2))
                    break;
                category = small[0];
                kind = small[1];
            } else if (!in.take(&category, 4) || !in.take(&kind, 4)) {
                break;
            }
            int64_t number = 0;
            if (!in.take(&number, 8))
                break;
            r.info->infoType = static_cast<int32_t>(category);
            r.info->kind = static_cast<int32_t>(kind);
            r.info->value.i64 = number;
            // A text kind holds a pointer, never a number.
            if (kind == 0)
                r.info->value.text = nullptr;
        } else if (tag == 3 || tag == 4) {
            uint8_t category = 0, length = 0;
            if (!in.take(&category, 1))
                break;
            r.info->infoType = category;
            r.info->kind = 0;
            if (tag == 3) {
                if (!in.take(&length, 1))
                    break;
                r.text = std::make_unique<char[]>(length + 1u);
                if (!in.take(r.text.get(), length))
                    break;
                r.text[length] = '\0';
                r.info->value.text = r.text.get();
            }
        } else {
            break;
        }
        records.push_back(std::move(r));
    }
    Sink sink;
    ZEL::Monitor monitor(nullptr);
    monitor.setLogClass(&sink, nullptr);
    monitor.initialize();
    std::vector<VelnorCAMMonitorInfo*> items;
    for (Record& r : records)
        items.push_back(r.info.get());
    CamMonitorInfoList list{static_cast<uint32_t>(items.size()), 2, static_cast<uint32_t>(items.size()),
                            items.empty() ? nullptr : items.data()};
    ZEL::MonitorSpread::spread(monitor, list);
    records.clear();
    items.clear();
    volatile size_t read = readAll(monitor) + sink.total;
    (void)read;
    return 0;
}
