// Fuzz target: the bytes of a server reply (after a first byte that picks
// the capacity flags) go through the reply callback in two chunks and the
// parser, then through every getter and table function over what was
// built, and through the record readers. Blocks that the capacity flags
// hand over are swept afterwards.
#include <cstdint>
#include <cstring>

#include "../cam_arena.h"
#include "../cam_read_records.h"
#include "cam_internal.h"

namespace {

int32_t quiet(void*, const char*, int32_t, CamLogSeverity, const char*) { return 0; }

void read_table(CamSession* s, CamArray* t)
{
    uint32_t cols = cam_get_array_nb_column(s, t), lines = cam_get_array_nb_lines(s, t);
    for (uint32_t c = 0; c < cols; ++c) {
        char* name = nullptr;
        CamParamType type = CAM_TYPE_NULL;
        uint32_t n = 0;
        void** cells = cam_get_column_num(s, t, (int32_t)c, &name, &type, &n);
        for (uint32_t l = 0; cells != nullptr && l < n; ++l) {
            void* cell = cells[l];
            if (cell == nullptr)
                continue;
            // Every cell through the conversion matrix.
            for (int w = 0; w < 7; ++w) {
                unsigned char out[8];
                if ((uint32_t)type <= CAM_TYPE_BOOLEAN && w != CAM_TYPE_ARRAY)
                    s->matrix[type * 7 + w](s, cell, out);
            }
        }
        if (name != nullptr) {
            cam_clear_lookup_cache(s);
            cam_get_column_name(s, t, name, &type, &n);
            char value[8] = "1";
            cam_search_in_column_array(s, t, value, name, &n);
        }
    }
    for (uint32_t l = 0; l < lines && l < 64; ++l) {
        uint32_t n = 0;
        cam_get_line_num(s, t, (int32_t)l, &n);
    }
    int32_t one = 1;
    int64_t big = 1;
    double half = 0.5;
    uint32_t n = 0;
    cam_search_elem_in_array(s, t, &one, CAM_TYPE_INT, &n);
    cam_search_elem_in_array(s, t, &big, CAM_TYPE_LONG, &n);
    cam_search_elem_in_array(s, t, &half, CAM_TYPE_DOUBLE, &n);
    char text[8] = "a";
    cam_search_elem_in_array(s, t, text, CAM_TYPE_STRING, &n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    CamSession* s = cam_init_with(camtest::Arena::m, camtest::Arena::r, camtest::Arena::f);
    s->logCb = quiet;
    s->logLevel = 100;
    s->capacities = data[0] & 7u;
    ++data;
    --size;
    size_t half = size / 2;
    if (half > 0)
        cam_reply_write_cb((void*)data, 1, half, s);
    if (size > half)
        cam_reply_write_cb((void*)(data + half), 1, size - half, s);
    cam_parse_reply(s);
    int32_t count = cam_get_nb_out_param(s);
    for (int32_t i = 0; i < count; ++i) {
        CamParamType type = CAM_TYPE_NULL;
        char* name = nullptr;
        void* v = cam_get_out_param_num(s, i, &type, &name);
        if (name == nullptr)
            continue;
        cam_get_out_param_int(s, name);
        cam_get_out_param_long(s, name);
        cam_get_out_param_double(s, name);
        cam_get_out_param_string(s, name);
        void* target = nullptr;
        cam_get_out_param_asGivenType(s, name, CAM_TYPE_STRING, &target);
        if (type == CAM_TYPE_ARRAY && v != nullptr)
            read_table(s, static_cast<CamArray*>(v));
    }
    while (cam_get_next_out_param(s, nullptr, nullptr) != nullptr) {
    }
    // The record readers over the same reply.
    camtest::read_every_record(s);
    cam_uninit(s);
    camtest::Arena::sweep();
    return 0;
}
