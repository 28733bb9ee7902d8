// The exported field-list functions, and the commands that are not
// supported.
#include <cstring>

#include "cam_frame.h"

// Appends id in place of the first end mark and writes a new end mark just after it, giving 1.
// Gives 0 for a null list, when no end mark lies within capacity, or when the mark sits in the
// last slot, leaving no room for the new one. Example: capacity 3 and {5, END, x}: the mark is
// found at i=1, 2 < 3, and the list becomes {5, id, END}.
extern "C" ZEL_EXPORT int32_t CAMAddParam(uint32_t id, uint32_t* list, int32_t capacity)
{
    if (list == nullptr || capacity < 1)
        return 0;
    for (int32_t i = 0; i < capacity; ++i) {
        if (list[i] != CAM_FIELD_LIST_END)
            continue;
        if (i + 1 >= capacity)
            return 0;
        list[i] = id;
        list[i + 1] = CAM_FIELD_LIST_END;
        return 1;
    }
    return 0;
}

// The id added is the index of name in names, a null-ended array also bounded by capacity; the
// first match wins. Gives -1 for a null name and 0 when the name is not found.
extern "C" ZEL_EXPORT int32_t CAMAddParamNamed(const char* name, const char* const* names,
                                               uint32_t* list, int32_t capacity)
{
    if (name == nullptr)
        return -1;
    if (names == nullptr || capacity < 1)
        return 0;
    for (int32_t i = 0; i < capacity && names[i] != nullptr; ++i)
        if (strcmp(names[i], name) == 0)
            return CAMAddParam((uint32_t)i, list, capacity);
    return 0;
}

// Scans only up to the end mark, so slots after it are never read; 1 when id lies before the mark.
extern "C" ZEL_EXPORT int32_t CAMHasParam(uint32_t id, const uint32_t* list, int32_t capacity)
{
    if (list == nullptr || capacity < 1)
        return 0;
    for (int32_t i = 0; i < capacity; ++i) {
        if (list[i] == id)
            return 1;
        if (list[i] == CAM_FIELD_LIST_END)
            return 0;
    }
    return 0;
}

// Fills the first count slots with the end mark, so the list reads as empty whatever it held; a
// zero or negative count writes nothing.
extern "C" ZEL_EXPORT void CAMSetZeroParam(uint32_t* fields, int32_t count)
{
    // A null list is never written through, whatever the count says.
    for (int32_t i = 0; fields != nullptr && i < count; ++i)
        fields[i] = CAM_FIELD_LIST_END;
}

// Each name given becomes an exported C function that takes the context and any further arguments,
// ignores them all and returns ZEL_CAM_RC_ERR_NOT_SUPP.
#define CAM_NOT_SUPPORTED(name)                                        \
    extern "C" ZEL_EXPORT CamRetCode name(CAMModuleContext*, ...)      \
    {                                                                  \
        return ZEL_CAM_RC_ERR_NOT_SUPP;                                \
    }
CAM_NOT_SUPPORTED(CAMAddCriterionObjectArchive)
CAM_NOT_SUPPORTED(CAMAddCriterionObjectJob)
CAM_NOT_SUPPORTED(CAMAddCriterionObjectObject)
CAM_NOT_SUPPORTED(CAMCreateJobsDetail)
CAM_NOT_SUPPORTED(CAMGetBestArchiveSmlAgentOld)
CAM_NOT_SUPPORTED(CAMGetCapacityInfo)
CAM_NOT_SUPPORTED(CAMGetEncryptionList)
CAM_NOT_SUPPORTED(CAMGetObjectOnJobArchive)
CAM_NOT_SUPPORTED(CAMOpenUserArchive)
#undef CAM_NOT_SUPPORTED
