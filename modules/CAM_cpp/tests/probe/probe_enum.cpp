// enum: the ZEL::String texts of enumeration values.
#include <stdio.h>
#include <string.h>

#include "probe.h"
#include "zel/camcpp/string.h"

namespace {

// Pairs a type name, matched exactly against the first argument, with a function that turns a
// 32-bit number into that enumeration's ZEL::String text.
struct Kind {
    const char* name;
    ZEL::String (*text)(int32_t value);
};

// Casts the number straight to E and uses the ZEL::String constructor overload for E. The number
// is not checked against E's members, so any 32-bit value reaches the constructor.
template <class E>
ZEL::String textOf(int32_t value)
{
    return ZEL::String(static_cast<E>(value));
}

// Thirteen entries. FamRetCode uses a lambda instead of textOf, which does the same cast and
// construction.
const Kind kinds[] = {
    {"VRS_JOB_ACTION", textOf<ZEL::VRS_JOB_ACTION>},
    {"ZELServerErrorCode", textOf<ZEL::ZELServerErrorCode>},
    {"ZEL_ENCODE_SM_KEY", textOf<ZEL::ZEL_ENCODE_SM_KEY>},
    {"ZEL_JOB_STATUS", textOf<ZEL::ZEL_JOB_STATUS>},
    {"ZEL_JOB_TYPE", textOf<ZEL::ZEL_JOB_TYPE>},
    {"ZEL_MEDIA_STATUS", textOf<ZEL::ZEL_MEDIA_STATUS>},
    {"ZEL_MEDIA_TYPE", textOf<ZEL::ZEL_MEDIA_TYPE>},
    {"ZEL_OBJECT", textOf<ZEL::ZEL_OBJECT>},
    {"ZEL_STORAGE_MANAGER_MODE", textOf<ZEL::ZEL_STORAGE_MANAGER_MODE>},
    {"ZEL_STORAGE_MANAGER_TYPE", textOf<ZEL::ZEL_STORAGE_MANAGER_TYPE>},
    {"ZEL_TAPE_FORMAT", textOf<ZEL::ZEL_TAPE_FORMAT>},
    {"CamRetCode", textOf<CamRetCode>},
    {"FamRetCode", [](int32_t v) { return ZEL::String(static_cast<FamRetCode>(v)); }},
};

// One text per value, each on its own line.
int enumTexts(int argc, char** argv)
{
    if (argc < 1)
        return probe::usageError("enum TYPE VALUE...");
    for (const Kind& k : kinds) {
        if (strcmp(k.name, argv[0]) != 0)
            continue;
        // Values are parsed and printed one at a time. For example, "enum ZEL_JOB_TYPE 1 x" prints
        // the text of 1 and then stops with a usage error at "x".
        for (int i = 1; i < argc; i++) {
            int32_t value;
            if (!probe::parseInt32(argv[i], value))
                return probe::usageError("VALUE: a 32-bit number");
            printf("%s\n", k.text(value).c_str());
        }
        return 0;
    }
    // Reached only when no entry's name matched. strcmp makes the match case-sensitive.
    return probe::usageError("TYPE: one of the thirteen enumerations with texts");
}

} // namespace

ZEL_PROBE_COMMAND("enum", "TYPE VALUE... (VRS_JOB_ACTION, ZELServerErrorCode, ..., CamRetCode, FamRetCode)",
                  enumTexts);
