// Fuzz target: the bytes of a server reply parsed twice, with the
// references of element texts replaced before the parse and without, must
// give the same result: the same code, and the same out parameters (names,
// types, texts, and every cell of every table, texts compared byte for
// byte, numbers by value).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../cam_arena.h"
#include "cam_internal.h"

namespace {

int32_t quiet(void*, const char*, int32_t, CamLogSeverity, const char*) { return 0; }

void add_text(std::string* out, const char* text)
{
    if (text == nullptr) {
        *out += "<null>";
        return;
    }
    *out += std::to_string(strlen(text)) + ":" + text;
}

void add_cell(std::string* out, CamParamType type, const void* cell)
{
    if (cell == nullptr) {
        *out += "<null>";
        return;
    }
    switch (type) {
    case CAM_TYPE_INT:
    case CAM_TYPE_BOOLEAN:
        *out += std::to_string(*static_cast<const int32_t*>(cell));
        break;
    case CAM_TYPE_LONG:
        *out += std::to_string(*static_cast<const int64_t*>(cell));
        break;
    case CAM_TYPE_DOUBLE: {
        const double d = *static_cast<const double*>(cell);
        out->append(reinterpret_cast<const char*>(&d), sizeof d);
        break;
    }
    case CAM_TYPE_ARRAY:
        break;
    default:
        add_text(out, static_cast<const char*>(cell));
        break;
    }
}

// What a parse of the bytes gives, written out as one text.
std::string parse(const uint8_t* data, size_t size, bool fold)
{
    cam_fold_references = fold;
    CamSession* s = cam_init_with(camtest::Arena::m, camtest::Arena::r, camtest::Arena::f);
    s->logCb = quiet;
    s->logLevel = 100;
    if (size > 0)
        cam_reply_write_cb((void*)data, 1, size, s);
    std::string out = "rc " + std::to_string(cam_parse_reply(s)) + "\n";
    for (int32_t i = 0; s->outParams != nullptr && i < s->outParamCount; ++i) {
        const CamOutParam* p = &s->outParams[i];
        add_text(&out, p->name);
        add_text(&out, p->typeName);
        out += " " + std::to_string(p->type) + " ";
        if (p->type == CAM_TYPE_ARRAY) {
            const auto* t = static_cast<const CamArray*>(p->value);
            for (uint32_t c = 0; t != nullptr && c < t->nbColumns; ++c) {
                const CamArrayColumn* col = &t->columns[c];
                add_text(&out, col->name);
                add_text(&out, col->typeName);
                for (uint32_t l = 0; l < col->nbElements; ++l)
                    add_cell(&out, col->type, col->elements[l]);
                out += "\n";
            }
        } else if (p->type == CAM_TYPE_STRING || p->type == CAM_TYPE_NULL) {
            add_text(&out, static_cast<const char*>(p->value));
        } else {
            add_cell(&out, p->type, p->value);
        }
        out += "\n";
    }
    cam_uninit(s);
    camtest::Arena::sweep();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string folded = parse(data, size, true);
    const std::string plain = parse(data, size, false);
    cam_fold_references = true;
    if (folded != plain)
        abort();
    return 0;
}
