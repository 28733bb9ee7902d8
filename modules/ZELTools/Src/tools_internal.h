// The library's process-wide state and the helpers its exports share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "zel/fam/fam.h"
#include "zel/zeltools/zeltools.h"

namespace zeltools {

// Units of the kept log line, terminator included.
constexpr size_t kLogUnits = 500;

// Everything the exports share, for the whole process: trivially
// constructed and destroyed, so that it is there before the load-time
// constructor runs and still there when the unload destructor does.
struct State {
    FamContext* ctx;
    FamRetCode lastFam;        // the last file access code
    char16_t lastLog[kLogUnits]; // the file access layer's last log line
    int32_t debugLevel;        // ZELTOOLS_DEBUG at load time

    // The directory listing.
    char16_t* listDir;   // the listed directory, its trailing backslash removed (C heap)
    char16_t** names;    // the layer's names (context memory)
    uint32_t count;
    uint32_t position;
    int32_t typeFilter;
    uint32_t statFlags;
    int32_t iconWanted;
    uint32_t iconFlags;

    // The drive list of EnumDrive (C heap).
    struct DriveRow* drives;
    uint32_t driveCount;
};

State& state();

// Keeps a file access code and gives the export's answer for it: 0, or 6.
ToolsRetCode keep(FamRetCode rc);

// Length of a terminated UTF-16 text.
size_t length16(const char16_t* s);

// Copies at most `units` - 1 units of src (a null src as empty) into dst
// and terminates it; a surrogate pair is never cut in two.
void copyCut(char16_t* dst, size_t units, const char16_t* src);

// What the Windows message boxes of the library become: "<caption>: <text>"
// on a line of standard error.
void messageLine(const char* caption, const char* text);

// Runs the body of an export that builds texts in C++ or calls the Windows
// layer (whose calls are C++ and may throw): memory that cannot be
// allocated gives 1 (TOOLS_RC_ERR_MEM) instead of an exception crossing
// into the C caller, which would end the front end.
template <typename F>
ToolsRetCode noThrow(F&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return TOOLS_RC_ERR_MEM;
    } catch (const std::length_error&) {
        return TOOLS_RC_ERR_MEM;
    }
}

// Releases the drive list.
void dropDrives();

// A UTF-16 text converted to UTF-8 in context memory (*out null first,
// released with FamMemFree); the file access code is kept. 6 on failure.
ToolsRetCode toUtf8(const char16_t* text, char** out);
// A UTF-8 text converted to UTF-16 in context memory; the code is kept.
ToolsRetCode toUtf16(const char* text, char16_t** out);

} // namespace zeltools
