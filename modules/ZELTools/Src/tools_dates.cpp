// Times (seconds since 1970 UTC) to and from the compact local date text
// "YYYYMMDDhhmmss000", through Windows' file times and the process's time
// zone.
#include <cstdio>

#include "tools_internal.h"
#include "zel/win/wintime.h"

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kEpochSeconds = 11644473600; // 1601-01-01 to 1970-01-01
// The largest time whose file time stays below 2^63.
constexpr uint64_t kMaxSeconds = (INT64_MAX / kTicksPerSecond) - kEpochSeconds;
constexpr uint16_t kMaxTextYear = 9999;
constexpr size_t kDateDigits = 17;

bool blank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// What swscanf's "%4s%2s%2s%2s%2s%2s" takes from the text, each piece read
// by its leading digits; a piece that is missing counts 0.
void scanPieces(const char16_t* text, uint32_t pieces[6])
{
    static const int kWidths[6] = {4, 2, 2, 2, 2, 2};
    size_t len = 0;
    while (len < kDateDigits && text[len])
        ++len;
    size_t at = 0;
    for (int i = 0; i < 6; ++i)
        pieces[i] = 0;
    for (int i = 0; i < 6; ++i) {
        while (at < len && blank(text[at]))
            ++at;
        if (at >= len)
            return;
        const size_t start = at;
        while (at < len && at - start < static_cast<size_t>(kWidths[i]) && !blank(text[at]))
            ++at;
        uint32_t v = 0;
        for (size_t j = start; j < at && text[j] >= u'0' && text[j] <= u'9'; ++j)
            v = v * 10 + static_cast<uint32_t>(text[j] - u'0');
        pieces[i] = v;
    }
}

} // namespace

extern "C" {

static ToolsRetCode timeTowDate64Body(const uint64_t* time, char16_t* date)
{
    if (!time || !date)
        return TOOLS_RC_ERR_PARAM;
    // Beyond what a file time holds the product would wrap to a wrong date;
    // such a time, like one whose local year needs five digits, does not fit.
    if (*time > kMaxSeconds)
        return TOOLS_RC_ERR_BUFFER_SIZE;
    const uint64_t ticks = (*time + kEpochSeconds) * kTicksPerSecond;
    const win::FILETIME ft{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
    win::SYSTEMTIME utc{}, local{};
    // Only a time outside Windows' years fails here.
    if (!win::FileTimeToSystemTime(&ft, &utc) || !win::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
        local.wYear > kMaxTextYear)
        return TOOLS_RC_ERR_BUFFER_SIZE;
    char text[40];
    std::snprintf(text, sizeof text, "%d%02d%02d%02d%02d%02d%03d", local.wYear, local.wMonth, local.wDay,
                  local.wHour, local.wMinute, local.wSecond, local.wMilliseconds);
    size_t i = 0;
    for (; text[i] && i + 1 < TOOLS_DATE_UNITS; ++i)
        date[i] = static_cast<char16_t>(text[i]);
    date[i] = u'\0';
    return TOOLS_RC_OK;
}

ZEL_EXPORT ToolsRetCode TimeTowDate64(const uint64_t* time, char16_t* date)
{
    return zeltools::noThrow([&] { return timeTowDate64Body(time, date); });
}

static ToolsRetCode wDateToTime64Body(const char16_t* date, uint64_t* time)
{
    if (!date || !time)
        return TOOLS_RC_ERR_PARAM;
    uint32_t p[6];
    scanPieces(date, p);
    win::SYSTEMTIME local{};
    // Pieces have four or two digits: they fit the fields.
    local.wYear = static_cast<uint16_t>(p[0]);
    local.wMonth = static_cast<uint16_t>(p[1]);
    local.wDay = static_cast<uint16_t>(p[2]);
    local.wHour = static_cast<uint16_t>(p[3]);
    local.wMinute = static_cast<uint16_t>(p[4]);
    local.wSecond = static_cast<uint16_t>(p[5]);
    win::SYSTEMTIME utc{};
    win::FILETIME ft{};
    // A date that does not exist fails in the conversions.
    if (!win::TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !win::SystemTimeToFileTime(&utc, &ft))
        return TOOLS_RC_ERR_PARAM;
    const uint64_t seconds = ((uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime) / kTicksPerSecond;
    if (seconds < kEpochSeconds)
        return TOOLS_RC_ERR_PARAM;
    *time = seconds - kEpochSeconds;
    return TOOLS_RC_OK;
}

ZEL_EXPORT ToolsRetCode wDateToTime64(const char16_t* date, uint64_t* time)
{
    return zeltools::noThrow([&] { return wDateToTime64Body(date, time); });
}

} // extern "C"
