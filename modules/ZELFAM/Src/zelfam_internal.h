// The name converters the global-path layer installs on its contexts (not
// exported).
#pragma once

#include "fam_internal.h"

// UTF-16 to the tagged UTF-8 form: U+F1F1..U+F1F3 become the bytes 1..3,
// other names get the character-set library's raw-name markers. The size is
// the result's length without the terminator.
FamRetCode ZelFamUtf16ToUtf8(FamContext* ctx, const void* in, void** out, uint32_t* size);
// Tagged UTF-8 to UTF-16: marker 2 goes, bytes 1..3 become U+F1F1..U+F1F3.
// The size counts the bytes with the terminator.
FamRetCode ZelFamUtf8ToUtf16(FamContext* ctx, const void* in, void** out, uint32_t* size);
