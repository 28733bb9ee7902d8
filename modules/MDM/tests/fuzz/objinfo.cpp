// Fuzz entry: object-information records. The first input byte picks the
// road and the piece size; the rest is one record.
//   even: the decoder on the record alone (its length word kept when it
//         lies inside the input, else set to the input's size: the caller
//         of the decoder hands it a whole record);
//   odd:  the list restore's tag-50 collector, the record as the tag-50
//         data of two stream objects, cut into pieces of the chosen size,
//         restored into a storage that keeps nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zel/mdm.h"

namespace {

// Log callback that drops every message and answers 0, so the decoder and the restore run without
// output.
ZelRetCode quiet(void*, const char*, uint32_t, ZelLogSeverity, const char*) { return 0; }

int g_object; // the handle the null storage hands out

// The storage's start: hands back the address of g_object as the storage handle and ignores every
// other argument.
uint32_t s_init(MdmStorageInfo*, ZelLogCb, void*, MdmNotifyCb, void*, uint32_t, void** storage)
{
    *storage = &g_object;
    return 0;
}
uint32_t s_none0(void*) { return 0; }
uint32_t s_create(void*, const char*, FamStat*, uint32_t) { return 0; }
uint32_t s_delete(void*, const char*, uint32_t, uint32_t, MdmDeleteReport*) { return 0; }
// Every path's stat answers 5, while every other entry of this storage answers 0.
uint32_t s_stat(void*, const char*, uint32_t, uint32_t, FamStat*) { return 5; }
uint32_t s_free_stat(void*, FamStat*) { return 0; }
// Traps on a null path so the fuzzer stops on any object opened without one; otherwise every
// object gets the same handle, g_object.
uint32_t s_handle(void*, const char* path, uint64_t, uint32_t, uint32_t, uint32_t, void** out)
{
    if (!path)
        __builtin_trap();
    *out = &g_object;
    return 0;
}
// Reads report zero bytes, since nothing written was kept.
uint32_t s_read(void*, void*, void*, uint32_t, uint64_t*, uint32_t* read)
{
    *read = 0;
    return 0;
}
// Traps when bytes are announced without a buffer, then reports every byte as written without
// looking at them.
uint32_t s_write(void*, void*, const void* data, uint32_t size, uint64_t*, uint32_t* written)
{
    if (size && !data)
        __builtin_trap();
    *written = size;
    return 0;
}
uint32_t s_release(void*, void** o)
{
    *o = nullptr;
    return 0;
}
// Walks every attribute's name and its valueLength value bytes, so a sanitizer stops on a list
// that points past its memory; the volatile sum keeps the reads from being dropped.
uint32_t s_metadata(void*, void*, MdmObjAttributeList* list)
{
    if (!list)
        __builtin_trap();
    volatile size_t sum = 0;
    for (uint32_t i = 0; i < list->count; i++) {
        const MdmObjAttribute& a = list->attributes[i];
        if (a.name)
            sum = sum + strlen(a.name);
        for (uint32_t k = 0; k < a.valueLength; k++)
            sum = sum + static_cast<const uint8_t*>(a.value)[k];
    }
    return 0;
}
// Answers 10 and hands out no alternate stream.
uint32_t s_get_alt(void*, void*, void**, uint32_t*) { return 10; }
uint32_t s_set_alt(void*, void*, const void*, uint32_t) { return 0; }
uint32_t s_release_alt(void*, void*) { return 0; }
uint32_t s_status(void*, void*, uint32_t) { return 0; }

// Zeroes the record and marks it ODA. Then it copies the slot array over info.u.callbacks, so each
// function's position in slots is the slot it fills and the null positions stay unset.
void fill_storage(MdmStorageInfo& info)
{
    info = MdmStorageInfo{};
    info.storageType = MDM_STORAGE_TYPE_ODA;
    void* slots[MDM_STORAGE_SLOTS] = {
        (void*)s_init,      (void*)s_none0,   (void*)s_create, (void*)s_delete, (void*)s_stat,
        (void*)s_free_stat, (void*)s_handle,  (void*)s_read,   (void*)s_write,  (void*)s_release,
        (void*)s_metadata,  (void*)s_get_alt, (void*)s_set_alt, (void*)s_release_alt, nullptr,
        nullptr,            nullptr,          nullptr,         nullptr,         nullptr,
        (void*)s_status,    nullptr,          nullptr,         nullptr,         nullptr,
        nullptr};
    memcpy(info.u.callbacks, slots, sizeof slots);
}

// Appends one 8-byte block: id, then value, each as a big-endian 32-bit word; put_block(s, 3, 50)
// appends 00 00 00 03 00 00 00 32.
void put_block(std::vector<uint8_t>& s, uint32_t id, uint32_t value)
{
    const uint8_t b[8] = {uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id),
                          uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    s.insert(s.end(), b, b + 8);
}

struct Feed {
    const std::vector<uint8_t>* stream;
    size_t pos;
};

// Copies up to count bytes from pos and moves pos past them; once the stream is used up it reports
// 0 bytes done.
MdmRetCode reader(uint32_t, void* record, void** data, uint32_t count, uint32_t* done, uint32_t)
{
    Feed* f = static_cast<Feed*>(static_cast<MdmCallbackRecord*>(record)->userData);
    size_t n = f->stream->size() - f->pos;
    if (n > count)
        n = count;
    memcpy(*data, f->stream->data() + f->pos, n);
    f->pos += n;
    *done = static_cast<uint32_t>(n);
    return MDM_RC_OK;
}

void decode(MdmContext* ctx, const uint8_t* data, size_t size)
{
    // Records longer than the decoder's maximum are not tried at all.
    if (size > MDM_OBJINFO_MAX_LENGTH)
        return;
    std::vector<uint8_t> rec(data, data + size);
    // Pads short inputs so the 4-byte length word can always be read.
    if (rec.size() < 4)
        rec.resize(4, 0);
    const uint32_t word = uint32_t(rec[0]) << 24 | uint32_t(rec[1]) << 16 | uint32_t(rec[2]) << 8 | rec[3];
    // Example: a 10-byte record whose word reads 0x100 gets its first four bytes rewritten to 00
    // 00 00 0A.
    if (word > rec.size()) {
        const uint32_t n = static_cast<uint32_t>(rec.size());
        rec[0] = uint8_t(n >> 24);
        rec[1] = uint8_t(n >> 16);
        rec[2] = uint8_t(n >> 8);
        rec[3] = uint8_t(n);
    }
    // The decoder fills the stat through info.stat, so it points at a local FamStat that is read
    // afterwards.
    MdmObjInfo info{};
    FamStat st{};
    info.stat = &st;
    uint32_t status = 0;
    MdmRetCode rc = MdmDecodeFamObjInfoStream(ctx, nullptr, rec.data(), &info, &status);
    volatile size_t sum = 0;
    // Each decoded text goes through strlen, so a string not terminated inside its memory is
    // caught.
    const char* texts[] = {info.storagePath, info.archivePath, static_cast<const char*>(st.ownerName),
                           static_cast<const char*>(st.groupName)};
    for (const char* t : texts)
        if (t)
            sum = sum + strlen(t);
    // The link target is read only after a successful decode and when st.type is 3.
    if (rc == MDM_RC_OK && st.type == 3 && st.u.linkTarget)
        sum = sum + strlen(static_cast<const char*>(st.u.linkTarget));
    for (uint32_t i = 0; i < info.attributes.count; i++)
        if (info.attributes.attributes[i].name)
            sum = sum + strlen(info.attributes.attributes[i].name);
    // Hands the attribute array back through the context's free function.
    MdmMemFree(ctx, info.attributes.attributes);
}

// Builds the stream. It opens with block 1 (1000). Each of objects 1 and 2 has a block 2 with its
// id, a tag-50 section and a tag-110 section holding "abc", each closed by blocks 5 and 6. Each
// object ends with block 7, and the stream ends with block 8.
void restore(MdmContext* ctx, const uint8_t* data, size_t size, uint32_t piece)
{
    std::vector<uint8_t> s;
    put_block(s, 1, 1000);
    for (uint32_t id = 1; id <= 2; id++) {
        put_block(s, 2, id);
        put_block(s, 3, 50);
        // The record is cut into block-4 pieces of at most piece bytes. With size 10 and piece 8
        // that gives pieces of 8 and 2; an empty record gives no block 4 at all.
        for (size_t at = 0; at < size; at += piece) {
            const size_t n = size - at < piece ? size - at : piece;
            put_block(s, 4, static_cast<uint32_t>(n));
            s.insert(s.end(), data + at, data + at + n);
        }
        put_block(s, 5, 0);
        put_block(s, 6, 0);
        put_block(s, 3, 110);
        put_block(s, 4, 3);
        s.insert(s.end(), {'a', 'b', 'c'});
        put_block(s, 5, 0);
        put_block(s, 6, 0);
        put_block(s, 7, 0);
    }
    put_block(s, 8, 0);
    Feed f{&s, 0};
    MdmStorageInfo info;
    fill_storage(info);
    // Only the reader is given, and the data and alternate-stream flags are set, so both sections
    // reach the null storage.
    DemultiplexObjectList(ctx, nullptr, 0, MDM_LIST_DATA | MDM_LIST_ALT_STREAMS, nullptr, &f, 0, nullptr,
                          reader, nullptr, nullptr, nullptr, nullptr, &info);
    // Empties the IN and OUT callback lists before the context is closed by the caller.
    MdmFreeInCbList(ctx);
    MdmFreeOutCbList(ctx);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    data++;
    size--;
    MdmContext* ctx = nullptr;
    uint32_t version = 0;
    if (MdmInitModule(nullptr, nullptr, nullptr, &ctx, &version) != MDM_RC_OK)
        return 0;
    MdmSetLogCb(ctx, quiet, nullptr);
    // Odd modes restore with pieces of 1 + (mode >> 1) * 7 bytes: mode 5 gives 15 and mode 255
    // gives 890.
    if (mode & 1)
        restore(ctx, data, size, 1u + (mode >> 1) * 7u);
    else
        decode(ctx, data, size);
    MdmCloseModule(&ctx);
    return 0;
}
