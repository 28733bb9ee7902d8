// Information and listing requests (40, 53, 41, 46): objects described
// through the file access layer, without moving their data.
#include <cstring>

#include "car_internal.h"
#include "zel/fam/fam.h"
#include "zel/fam/zelfam.h"

namespace car {

namespace {

// The listing's count goes out in 16 bits, so this is the most entries one answer can carry.
constexpr uint32_t kMaxArray = 65535;

FamContext* famOf(CarSession* s) { return static_cast<FamContext*>(s->famCtx); }

// Null name fields from the stat record go out as empty strings.
const char* text(void* p) { return p ? static_cast<const char*>(p) : ""; }

// Truncates: 1,500,000 microseconds give 1 second.
uint64_t seconds(uint64_t microseconds) { return microseconds / 1000000u; }

// The description of requests 40 and 53 after the result 1.
int32_t sendDescription(CarSession* s, CarConnection* c, const FamStat& st, bool extended)
{
    // Fields go out in a fixed order that the peer reads back in the same order: owner, type, then
    // for the extended form a flag, a link target for type 3 and two device numbers for types 5
    // and 6, then group, five 64-bit values and three 32-bit values.
    int32_t r;
    if (CAR_Send_String(s, c, text(st.ownerName)) != CAR_RC_OK) {
        CAR_LOG(s, 2, ZEL_LOG_SEV_DEBUG, "Unable to send owner name, error=%d)\n", CAR_RC_CONNECTION);
        return fail(s, CAR_RC_CONNECTION);
    }
    // Only the low 16 bits of the type are sent.
    if ((r = CAR_Send_U32(s, c, st.type & 0xffffu)) != CAR_RC_OK) {
        CAR_LOG(s, 3, ZEL_LOG_SEV_DEBUG, "Unable to send object's type, error=%d)\n", r);
        return fail(s, r);
    }
    if (extended) {
        // The flag is 1 when bit 32 of extendedInfo is set, otherwise 0.
        if ((r = CAR_Send_Short(s, c, (st.extendedInfo & 32u) ? 1 : 0)) != CAR_RC_OK) {
            CAR_LOG(s, 2, ZEL_LOG_SEV_DEBUG, "Unable to send flag, error=%d\n", r);
            return fail(s, r);
        }
        if (st.type == 3 && CAR_Send_String(s, c, text(st.u.linkTarget)) != CAR_RC_OK) {
            CAR_LOG(s, 2, ZEL_LOG_SEV_DEBUG, "Unable to send link target, error=%d)\n", CAR_RC_CONNECTION);
            return fail(s, CAR_RC_CONNECTION);
        }
        if (st.type == 5 || st.type == 6) {
            // The first device number goes out as the minor number and the second as the major
            // number.
            if ((r = CAR_Send_U32(s, c, st.u.deviceNumbers[0])) != CAR_RC_OK) {
                CAR_LOG(s, 3, ZEL_LOG_SEV_DEBUG, "Unable to send minor number, error=%d)\n", r);
                return fail(s, r);
            }
            if ((r = CAR_Send_U32(s, c, st.u.deviceNumbers[1])) != CAR_RC_OK) {
                CAR_LOG(s, 3, ZEL_LOG_SEV_DEBUG, "Unable to send major number, error=%d)\n", r);
                return fail(s, r);
            }
        }
    }
    if (CAR_Send_String(s, c, text(st.groupName)) != CAR_RC_OK) {
        CAR_LOG(s, 2, ZEL_LOG_SEV_DEBUG, "Unable to send group name, error=%d)\n", CAR_RC_CONNECTION);
        return fail(s, CAR_RC_CONNECTION);
    }
    struct Wide {
        uint64_t value;
        const char* failure;
    } const wides[] = {
        {st.size, "Unable to send object's size, error=%d)\n"},
        {st.rawSize, "Unable to send object's display size, error=%d)\n"},
        {seconds(st.accessTime), "Unable to send object's last access time , error=%d)\n"},
        {seconds(st.modificationTime), "Unable to send object's last modification time , error=%d)\n"},
        {seconds(st.creationTime), "Unable to send object's last change time , error=%d)\n"},
    };
    // Each table entry is one send with its own failure text, so a failure names the field that
    // failed.
    for (const Wide& w : wides)
        if ((r = CAR_Send_U64(s, c, w.value)) != CAR_RC_OK) {
            CAR_LOG(s, 3, ZEL_LOG_SEV_DEBUG, w.failure, r);
            return fail(s, r);
        }
    // The first 32-bit field is always 0.
    struct Narrow {
        uint32_t value;
        const char* failure;
    } const narrows[] = {
        {0, "Unable to send object's HSM status, error=%d)\n"},
        {st.attributes, "Unable to send object's attributes status, error=%d)\n"},
        {st.mode, "Unable to send object's mode status, error=%d)\n"},
    };
    for (const Narrow& n : narrows)
        if ((r = CAR_Send_U32(s, c, n.value)) != CAR_RC_OK) {
            CAR_LOG(s, 3, ZEL_LOG_SEV_DEBUG, n.failure, r);
            return fail(s, r);
        }
    return ok(s);
}

int32_t statRequest(CarSession* s, CarConnection* c, bool extended)
{
    enter(s);
    char* path = nullptr;
    int32_t r = CAR_Get_String(s, c, &path, nullptr);
    if (r != CAR_RC_OK) {
        CAR_LOG(s, 2, ZEL_LOG_SEV_DEBUG, "Unable to read object path, error=%d\n", r);
        return fail(s, r);
    }
    uint16_t flag = 0;
    if ((r = CAR_Get_Short(s, c, &flag)) != CAR_RC_OK) {
        CAR_LOG(s, 2, ZEL_LOG_SEV_DEBUG, "Unable to read flag, error=%d\n", r);
        memFree(s, path);
        return fail(s, r);
    }
    // The client's short chooses the stat flags. In the extended form, 1 gives 0xEFFE and any
    // other value gives 0xEFEF. In the plain form, 0 gives 109 and any other value gives 108.
    uint32_t flags = extended ? (flag == 1 ? 0xEFFEu : 0xEFEFu) : (flag == 0 ? 109u : 108u);
    FamStat st{};
    uint32_t rc = ZelFamStatObjMB(famOf(s), path, flags, &st);
    int32_t code = CAR_RC_OK;
    // Stat code 5 maps to CAR_RC_NOT_FOUND, 1 maps to CAR_RC_ERROR, and every other nonzero code
    // maps to CAR_RC_FAILED.
    if (rc == 5) {
        code = CAR_RC_NOT_FOUND;
    } else if (rc != 0) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "FamStat failed on \"%s\" with error= %d\n", path, (int)rc);
        code = rc == 1 ? CAR_RC_ERROR : CAR_RC_FAILED;
    }
    memFree(s, path);
    r = CAR_Send_Short(s, c, static_cast<uint16_t>(CarTranslateRCToPerl(code)));
    if (r != CAR_RC_OK) {
        CAR_LOG(s, 3, ZEL_LOG_SEV_DEBUG, "Unable to send result, error=%d\n", r);
        // The stat record holds library memory only when the stat returned 0.
        if (rc == 0)
            FamFreeStatMemory(famOf(s), &st);
        return fail(s, r);
    }
    if (code != CAR_RC_OK)
        return code == CAR_RC_NOT_FOUND ? (s->lastCode = CAR_RC_NOT_FOUND) : fail(s, code);
    r = sendDescription(s, c, st, extended);
    FamFreeStatMemory(famOf(s), &st);
    return r;
}

} // namespace

int32_t handleStat(CarSession* s, CarConnection* c) { return statRequest(s, c, false); }
int32_t handleExtendedStat(CarSession* s, CarConnection* c) { return statRequest(s, c, true); }

// Reads a one-letter test, a path and a short that is not used, then answers with two shorts: the
// answer (1 or 0) first, then the translated return code.
int32_t handleFileTest(CarSession* s, CarConnection* c)
{
    enter(s);
    char* letter = nullptr;
    char* path = nullptr;
    int32_t r = CAR_Get_String(s, c, &letter, nullptr);
    if (r != CAR_RC_OK) {
        CAR_LOG(s, 2, ZEL_LOG_SEV_DEBUG, "Unable to request type, error=%d\n", r);
        return fail(s, r);
    }
    if ((r = CAR_Get_String(s, c, &path, nullptr)) != CAR_RC_OK) {
        CAR_LOG(s, 2, ZEL_LOG_SEV_DEBUG, "Unable to object path, error=%d\n", r);
        memFree(s, letter);
        return fail(s, r);
    }
    uint16_t unused = 0;
    if ((r = CAR_Get_Short(s, c, &unused)) != CAR_RC_OK) {
        CAR_LOG(s, 2, ZEL_LOG_SEV_DEBUG, "Unable to read parameter, error=%i\n", r);
        memFree(s, letter);
        memFree(s, path);
        return fail(s, r);
    }
    static const char kLetters[] = "efdlpbcS";
    uint16_t answer = 0;
    int32_t code = CAR_RC_OK;
    // An empty letter makes l zero, so the test below rejects it as invalid.
    char l = letter[0];
    const char* at = l ? std::strchr(kLetters, l) : nullptr;
    if (!at || letter[1] != 0) {
        code = CAR_RC_INVALID;
    } else if ((l == 'p' || l == 'e') && std::strncmp(path, "\\\\.\\pipe\\", 9) == 0) {
        answer = 1;
    } else {
        // "l" looks at the link itself.
        FamStat st{};
        uint32_t rc = ZelFamStatObjMB(famOf(s), path, l == 'l' ? 0x80000001u : 0x80000000u, &st);
        if (rc == 0) {
            // A letter's index in kLetters is the stat type it tests, so "d" at index 2 matches
            // type 2; "e" answers 1 for any object the stat finds.
            answer = (l == 'e' || st.type == static_cast<uint32_t>(at - kLetters)) ? 1 : 0;
            FamFreeStatMemory(famOf(s), &st);
        } else if (rc != 5) {
            CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Unable to get object information, error = %d\n", (int)rc);
            code = CAR_RC_FAILED;
        }
    }
    memFree(s, letter);
    memFree(s, path);
    if ((r = CAR_Send_Short(s, c, answer)) != CAR_RC_OK) {
        CAR_LOG(s, 3, ZEL_LOG_SEV_DEBUG, "Unable to send operation result, error=%d\n", r);
        return fail(s, r);
    }
    if ((r = CAR_Send_Short(s, c, static_cast<uint16_t>(CarTranslateRCToPerl(code)))) != CAR_RC_OK) {
        CAR_LOG(s, 3, ZEL_LOG_SEV_DEBUG, "Unable to send operation return code, error=%d\n", r);
        return fail(s, r);
    }
    return ok(s);
}

int32_t handleListDirectory(CarSession* s, CarConnection* c)
{
    enter(s);
    char* path = nullptr;
    int32_t r = CAR_Get_String(s, c, &path, nullptr);
    if (r != CAR_RC_OK) {
        CAR_LOG(s, 2, ZEL_LOG_SEV_ERROR, "Unable to read object path, error %i\n", r);
        return fail(s, r);
    }
    uint32_t count = 0;
    char** names = nullptr;
    uint32_t rc = ZelFamListDirMB(famOf(s), path, &count, &names, nullptr, nullptr);
    memFree(s, path);
    // Library code 0 maps to CAR_RC_OK, 14 to CAR_RC_EXISTS, 1 to CAR_RC_ERROR and any other code
    // to CAR_RC_FAILED.
    int32_t code = rc == 0 ? CAR_RC_OK : rc == 14 ? CAR_RC_EXISTS : rc == 1 ? CAR_RC_ERROR : CAR_RC_FAILED;
    if (code == CAR_RC_OK && count > kMaxArray) {
        // A 16-bit count would send the listing cut.
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Too many entries to send (%u), at most 65535\n", count);
        code = CAR_RC_FAILED;
    }
    r = CAR_Send_Short(s, c, static_cast<uint16_t>(CarTranslateRCToPerl(code)));
    if (r == CAR_RC_OK && code == CAR_RC_OK) {
        // The count check above keeps count within 16 bits here, so the array goes out whole.
        int32_t a = CAR_Send_String_Array(s, c, names, static_cast<uint16_t>(count));
        if (a != CAR_RC_OK)
            CAR_LOG(s, 3, ZEL_LOG_SEV_DEBUG, "Unable to send array, retcode=%d\n", a);
    }
    // The names come from the file access layer, so they are freed there with their count, whether
    // or not any send worked.
    if (names)
        FamFreeStringsArray(famOf(s), reinterpret_cast<void**>(names), count);
    if (r != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to send result, error=%i\n", r);
        return fail(s, r);
    }
    return ok(s);
}

} // namespace car
