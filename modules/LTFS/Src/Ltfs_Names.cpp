#include "Ltfs_Names.h"

#include <mutex>

#include <zel/zel_i18n.h>

namespace ltfsname {
namespace {

/* One context for the process, made at the first name that is not ASCII
 * (only its allocation and logging are used, which take no lock of ours). */
I18nContext* normaliser()
{
    static I18nContext* ctx = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        if (I18nInitModule(nullptr, nullptr, nullptr, nullptr, &ctx) != ZEL_I18N_RC_OK)
            ctx = nullptr;
        else /* a name that is not UTF-8 is no fault here: it compares as bytes */
            I18nSetLogLevel(ctx, 0);
    });
    return ctx;
}

bool ascii(const std::string& name)
{
    for (unsigned char c : name)
        if (c >= 0x80)
            return false;
    return true;
}

} // namespace

std::string nfcKey(const std::string& name)
{
    if (ascii(name))
        return name;
    I18nContext* ctx = normaliser();
    if (!ctx)
        return name;
    char* out = nullptr;
    uint32_t allocated = 0;
    if (I18nNormalize(ctx, name.c_str(), I18N_NORM_NFC, &out, &allocated) != ZEL_I18N_RC_OK || !out)
        return name;
    std::string key(out);
    if (allocated)
        I18nMemFree(ctx, out);
    return key;
}

} // namespace ltfsname
