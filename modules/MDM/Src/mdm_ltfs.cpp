/* The LTFS writer: the files of a native list stream onto an LTFS volume
 * that the caller has mounted. Each file's alternate streams and data go to
 * the medium as plain runs through the caller's write function, and the
 * file is entered into the caller's index with the places of both runs;
 * permission streams become extended attributes of the entry. */
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "zel/ltfs/LtfsIndexApi.h"
#include "mdm_ltfs.h"
#include "mdm_writer.h"
#include "zel/fam/fam.h"
#include "zel/fam/fam_altbuffer.h"
#include "zel/zel_lazylib.h"
#include "zel/win/names.h"
#include "zel/win/win.h"

#define UNIT MDM_UNIT_LTFS

namespace {

/* The LTFS library's index calls, bound the first time the writer enters a
 * file: the library (with its XML parser and everything that pulls in) is
 * then loaded only by processes that write LTFS volumes, and those have it
 * loaded already, since the index they hand over was made by it. */
struct LtfsApi {
    decltype(&::LtfsIndexAddFile) addFile;
    decltype(&::LtfsIndexAddDirectory) addDirectory;
    decltype(&::LtfsIndexSetDataModified) setDataModified;
    decltype(&::LtfsSetPermissionAttribute) setPermissionAttribute;
};

/* Null when the library or one of its calls cannot be had. */
const LtfsApi* ltfs_api()
{
    static const LtfsApi* api = []() -> const LtfsApi* {
        static LtfsApi a;
        void* lib = zel::openLibrary(MDM_LTFS_LIBRARY);
        const bool ok = lib && ZEL_LAZY_BIND(lib, a, addFile, LtfsIndexAddFile) &&
                        ZEL_LAZY_BIND(lib, a, addDirectory, LtfsIndexAddDirectory) &&
                        ZEL_LAZY_BIND(lib, a, setDataModified, LtfsIndexSetDataModified) &&
                        ZEL_LAZY_BIND(lib, a, setPermissionAttribute, LtfsSetPermissionAttribute);
        return ok ? &a : nullptr;
    }();
    return api;
}

constexpr uint32_t kZeroSize = 512;
constexpr uint32_t kMinBlockSize = 4096;
constexpr uint32_t kNameMax = 255;
constexpr uint32_t kStreamHeaderSize = 36;
constexpr uint64_t kExtraBlock = 200; /* START OBJECT's extra: field 34 in these units, plus field 33 */

/* The LTFS writer's zero block, one for the library (cleared at every call
 * of the writer). */
uint8_t g_ltfsZero[kZeroSize];

/* The LTFS writer's state (handle kind 4). */
struct MdmLtfsHandle : MdmWriterCore {
    MdmLtfsPosition* position = nullptr;
    uint64_t startBlock = 0;     /* of the position record */
    uint64_t positionOffset = 0; /* writer offset at which it was received */
    uint64_t dataStart = 0;      /* offset at which the object's data (on this medium) start */
    uint64_t altStart = 0;       /* offset of the alternate-streams run */
    uint64_t altWritten = 0;
    bool altOnMedium = false;    /* the run lies on the medium the position record describes */
    bool headerDone = false;     /* medium header step of the session's first object */
    bool split = false;
    uint32_t part = 0;
    std::string barcode;
    std::string escaped, dir, name; /* the object's path in the index */
};

uint32_t object_id(const MdmLtfsHandle* w)
{
    return mdm_writer_object_id(w);
}

uint64_t start_extra(const MdmLtfsHandle* w)
{
    return w->info.mediumBlock * kExtraBlock + w->info.mediumOffset;
}

bool regular_session(const MdmLtfsHandle* w)
{
    return w->sessionType == MDM_GLOBAL_SESSION_TYPE_REGULAR;
}

/* ---- Paths ------------------------------------------------------------------------------ */

/* Control characters other than tab, line feed and carriage return become
 * "#x" and two hexadecimal digits. */
std::string escape_path(const char* path)
{
    std::string out;
    for (const char* p = path; *p; p++) {
        const unsigned char c = (unsigned char)*p;
        if (c < 32 && c != 9 && c != 10 && c != 13) {
            char hex[8];
            snprintf(hex, sizeof hex, "#x%02X", (unsigned)c);
            out += hex;
        } else {
            out += (char)c;
        }
    }
    return out;
}

MdmRetCode split_path(MdmLtfsHandle* w, const std::string& escaped)
{
    if (escaped.empty()) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    std::string p = escaped[0] == '/' ? escaped : "/" + escaped;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (p == "/") {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid path=%s", escaped.c_str());
        return MDM_RC_ERR_PARAM;
    }
    const size_t cut = p.rfind('/');
    w->dir = p.substr(0, cut);
    w->name = p.substr(cut + 1);
    if (w->name.size() > kNameMax)
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Current object name (%s) length is higher than %d", w->name.c_str(),
                (int)kNameMax);
    return MDM_RC_OK;
}

MdmRetCode ltfs_path_step(MdmWriterCore* core)
{
    MdmLtfsHandle* w = static_cast<MdmLtfsHandle*>(core);
    w->escaped = escape_path(w->info.archivePath);
    MdmRetCode rc = split_path(w, w->escaped);
    if (rc != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to split object's path, retcode=%d", (int)rc);
        return MDM_RC_UNDEFINED_ERR;
    }
    return MDM_RC_OK;
}

/* The "/"-separated components of a path (a leading "/" gives an empty
 * first one). */
std::vector<std::string> components(const std::string& path)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        const size_t cut = path.find('/', at);
        out.push_back(path.substr(at, cut == std::string::npos ? std::string::npos : cut - at));
        if (cut == std::string::npos)
            return out;
        at = cut + 1;
    }
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string out;
    for (size_t i = 0; i < parts.size(); i++)
        out += (i ? "/" : "") + parts[i];
    return out;
}

} // namespace

namespace {

/* An absolute Linux link target in the drive form of a source path
 * ("C:/src/x" for "/src/x" under C=/) through the Windows layer's path map,
 * as its "/"-separated components, with the count of the target's own
 * leading components that the drive stands for; false when no drive
 * covers it. */
bool drive_form(const std::string& target, std::vector<std::string>* view, size_t* covered)
{
    std::u16string wide;
    if (win::UnmapPath(target, wide) != 0 || wide.empty())
        return false;
    const int32_t n = win::WideCharToMultiByte(win::CP_UTF8, 0, (const win::WCHAR*)wide.data(),
                                               (int32_t)wide.size(), nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return false;
    std::string text((size_t)n, '\0');
    win::WideCharToMultiByte(win::CP_UTF8, 0, (const win::WCHAR*)wide.data(), (int32_t)wide.size(), text.data(), n,
                             nullptr, nullptr);
    for (char& c : text)
        if (c == '\\')
            c = '/';
    *view = components(text);
    while (view->size() > 1 && view->back().empty()) /* "C:/" */
        view->pop_back();
    size_t own = 0;
    for (const std::string& c : components(target))
        own += !c.empty();
    /* the map keeps every name below the drive's directory, one for one */
    if (own + 1 < view->size())
        return false;
    *covered = own + 1 - view->size();
    return true;
}

bool same_component(const std::string& a, const std::string& b, bool drive)
{
    if (!drive)
        return a == b;
    return a.size() == b.size() && a.size() == 2 && a[1] == ':' && std::toupper((unsigned char)a[0]) ==
           std::toupper((unsigned char)b[0]);
}

} // namespace

/* A link's target after the object moved from `source` (field 10) to
 * `moved` (field 9): the trailing components both paths share are dropped,
 * and a target under what remains of the source (or that root itself)
 * moves under what remains of the new path; only whole components match.
 * A relative target stays as it is: it names its object from the link's
 * own directory, wherever that went. An absolute Linux target beside a
 * source path in drive form is compared in that form, through the Windows
 * layer's path map; a target outside the root keeps its own text. */
bool MdmLtfsComposeLinkTarget(const char* source, const char* moved, const char* target, std::string* out)
{
    if (!source || !moved || !target || !out)
        return false;
    std::string src = source, tgt = target;
    const bool driveForm = src.empty() || src[0] != '/';
    if (driveForm) {
        for (char& c : src)
            if (c == '\\')
                c = '/';
        if (tgt.empty() || tgt[0] != '/')
            for (char& c : tgt)
                if (c == '\\')
                    c = '/';
    }
    /* the new path as the index holds it: from the volume's root */
    std::vector<std::string> from = components(src), to = components(moved[0] == '/' ? moved : "/" + std::string(moved));
    while (!from.empty() && !to.empty() && from.back() == to.back()) {
        from.pop_back();
        to.pop_back();
    }
    src = joined(from);
    const std::string dst = joined(to);
    const bool absolute = (!tgt.empty() && tgt[0] == '/') || (tgt.size() > 2 && tgt[1] == ':' && tgt[2] == '/');
    if (!absolute) {
        *out = tgt;
        return true;
    }
    if (src.empty()) {
        *out = tgt[0] == '/' ? dst + tgt : dst + "/" + tgt;
        return true;
    }
    /* the target as components in the form of the source root, and how
     * many of the target's own components its first one stands for */
    std::vector<std::string> view;
    size_t covered = 0;
    const bool mapped = driveForm && tgt[0] == '/';
    if (mapped) {
        if (!drive_form(tgt, &view, &covered)) {
            *out = tgt;
            return true;
        }
    } else {
        view = components(tgt);
    }
    while (!from.empty() && from.size() > 1 && from.back().empty())
        from.pop_back();
    bool under = view.size() >= from.size();
    for (size_t i = 0; under && i < from.size(); i++)
        under = same_component(view[i], from[i], i == 0 && driveForm);
    if (!under) {
        *out = tgt;
        return true;
    }
    /* what follows the root, in the target's own text */
    std::string rest;
    if (mapped) {
        std::vector<std::string> own;
        for (const std::string& c : components(tgt))
            if (!c.empty())
                own.push_back(c);
        const size_t skip = covered + from.size() - 1;
        for (size_t i = skip; i < own.size(); i++)
            rest += "/" + own[i];
        if (tgt.back() == '/')
            rest += "/";
    } else {
        size_t at = 0;
        for (size_t i = 0; i < from.size(); i++)
            at += from[i].size() + (i ? 1 : 0);
        rest = tgt.substr(at); /* empty, or from the "/" after the root */
    }
    if (rest.empty() || rest == "/")
        *out = dst.empty() ? "/" : dst + rest;
    else
        *out = dst + rest;
    return true;
}

namespace {

/* ---- The index and the medium -------------------------------------------------------------- */

Ltfs_Index* index_of(MdmLtfsHandle* w)
{
    return w->position ? w->position->index : nullptr;
}

/* The index calls, or null (logged) when the library cannot be loaded. */
const LtfsApi* index_api(MdmLtfsHandle* w)
{
    const LtfsApi* api = ltfs_api();
    if (!api)
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "unable to load %s", MDM_LTFS_LIBRARY);
    return api;
}

MdmRetCode mark_modified(MdmWriterCore* core)
{
    MdmLtfsHandle* w = static_cast<MdmLtfsHandle*>(core);
    Ltfs_Index* index = index_of(w);
    if (!index) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "unable to add file to index");
        return MDM_RC_UNDEFINED_ERR;
    }
    const LtfsApi* api = index_api(w);
    if (!api)
        return MDM_RC_UNDEFINED_ERR;
    const LtfsRetCode r = api->setDataModified(index);
    if (r != 0) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "unable to add file to index, error=%d", (int)r);
        return MDM_RC_UNDEFINED_ERR;
    }
    return MDM_RC_OK;
}

MdmRetCode get_position(MdmLtfsHandle* w)
{
    uint64_t extra = 0;
    MdmRetCode rc = mdm_writer_event(w, MDM_WEVENT_LTFS_HANDLE, 0, 0xffffffffu, &extra, 0);
    if (rc != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to notify event, error=%d", (int)rc);
        return rc;
    }
    if (!extra) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Received NULL LTFS handler");
        return MDM_RC_UNDEFINED_ERR;
    }
    w->position = (MdmLtfsPosition*)(uintptr_t)extra;
    MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Received LTFS handler");
    if (w->position->blockOffset != 0)
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Invalid offset=%llu",
                (unsigned long long)w->position->blockOffset);
    w->startBlock = w->position->startBlock;
    w->positionOffset = w->offset;
    w->altOnMedium = false;
    return MDM_RC_OK;
}

/* The first object of a regular session, every object of a duplication
 * session and every new medium: barcode, position, WRITE HEADER. */
MdmRetCode medium_header(MdmLtfsHandle* w)
{
    uint64_t extra = 0;
    MdmRetCode rc = mdm_writer_event(w, MDM_WEVENT_BARCODE_REQUEST, 0, 0xffffffffu, &extra, 0);
    if (rc != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error = %d", (int)rc);
    } else if (extra) {
        w->barcode = (const char*)(uintptr_t)extra;
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Received barcode \"%s\"", w->barcode.c_str());
    } else {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Received NULL barcode");
    }
    if ((rc = get_position(w)) != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to retrieve LTFS media information, retcode=%d", (int)rc);
        return rc;
    }
    rc = mdm_writer_event(w, MDM_WEVENT_WRITE_HEADER, 0, regular_session(w) ? 0xffffffffu : object_id(w));
    if (rc != MDM_RC_OK)
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)rc);
    return rc;
}

/* Zeros up to a multiple of the block size, in writes of at most 512
 * bytes, then the block-padding event. */
MdmRetCode pad_to_block_size(MdmLtfsHandle* w, bool advance)
{
    uint64_t added = 0;
    uint32_t idle = 0;
    while (w->total % w->blockSize) {
        const uint64_t missing = w->blockSize - w->total % w->blockSize;
        const uint32_t piece = missing < kZeroSize ? (uint32_t)missing : kZeroSize;
        uint32_t n = 0;
        MdmRetCode rc = mdm_writer_medium_write(w, 0, g_ltfsZero, piece, &n, 0);
        if (rc == MDM_RC_OK && n > piece)
            rc = MDM_RC_UNDEFINED_ERR;
        if (rc == MDM_RC_OK && n == 0 && ++idle > kMdmWriterMaxZeroWrites)
            rc = MDM_RC_UNDEFINED_ERR;
        if (rc != MDM_RC_OK) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write padding, error= %d", (int)rc);
            mdm_writer_medium_failed(w, rc);
            return mdm_writer_cancel(w);
        }
        if (n == 0)
            continue;
        idle = 0;
        w->total += n;
        added += n;
        if (advance)
            w->offset += n;
        if ((rc = mark_modified(w)) != MDM_RC_OK)
            return rc;
    }
    MdmRetCode rc = mdm_writer_event(w, MDM_WEVENT_BLOCK_PADDING, added, 0xffffffffu);
    if (rc != MDM_RC_OK)
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to notify event, error=%d", (int)rc);
    return rc;
}

/* The end of the stream on a medium: no end mark, only the events and the
 * padding to the block size. */
MdmRetCode end_of_stream(MdmLtfsHandle* w)
{
    MdmRetCode rc = mdm_writer_event(w, MDM_WEVENT_END_STREAM, 0, 0xffffffffu);
    if (rc != MDM_RC_OK)
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to notify event, error=%d", (int)rc);
    if ((rc = mdm_writer_event(w, MDM_WEVENT_COMMIT_OFFSET, 0, 0xffffffffu)) != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to notify event, error=%d", (int)rc);
        return rc;
    }
    return pad_to_block_size(w, false);
}

/* ---- Entering a file ------------------------------------------------------------------------ */

/* The stream ids whose data become permission attributes, with the count
 * of handed streams after which the walk ends. */
uint32_t permission_limit(uint32_t id)
{
    switch (id) {
    case 109: return 1;
    case 211:
    case 212:
    case 213: return 3;
    case 311:
    case 312: return 2;
    default: return 0;
    }
}

MdmRetCode add_permissions(MdmLtfsHandle* w, const std::string& path)
{
    if (w->alt.empty())
        return MDM_RC_OK;
    const LtfsApi* api = index_api(w);
    if (!api)
        return MDM_RC_UNDEFINED_ERR;
    void* plain = nullptr;
    uint32_t length = 0, allocated = 0;
    FamRetCode f = FamDecompressAltStreams(w->fam, w->alt.data(), (uint32_t)w->alt.size(), &plain, &length,
                                           &allocated);
    if (f != 0) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_WARNING,
                "Error while decompressing alternate streams, FAM error=%d, cannot add streams to Index", (int)f);
        return MDM_RC_ERR_PARAM;
    }
    const uint8_t* p = (const uint8_t*)plain;
    MdmRetCode result = MDM_RC_OK;
    uint64_t at = 0;
    uint32_t handed = 0;
    while (length - at >= kStreamHeaderSize) {
        FamStreamHeader raw, h;
        memcpy(&raw, p + at, sizeof raw);
        ntohHeader(w->fam, &raw, &h);
        if (h.version != 1) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_WARNING, "Invalid alt stream header version=%d, stream not added to Index",
                    (int)h.version);
            result = MDM_RC_ERR_PARAM;
            break;
        }
        const uint64_t room = length - at - kStreamHeaderSize;
        if (h.nameLength > room || h.dataLength > room - h.nameLength) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_WARNING, "Damaged alternate stream record, stream not added to Index");
            result = MDM_RC_ERR_PARAM;
            break;
        }
        const uint8_t* data = p + at + kStreamHeaderSize + h.nameLength;
        const uint32_t limit = permission_limit(h.streamId);
        if (limit) {
            /* the stream's data carry no terminator */
            const std::string text((const char*)data, (size_t)h.dataLength);
            const LtfsRetCode r = api->setPermissionAttribute(index_of(w), path.c_str(), (int32_t)h.streamId,
                                                              text.c_str());
            if (r != 0)
                MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_WARNING, "unable to add acl attr to file %s, error=%d", path.c_str(),
                        (int)r);
            if (++handed >= limit)
                break;
        }
        at += kStreamHeaderSize + h.nameLength + h.dataLength;
    }
    if (allocated)
        FamMemFree(w->fam, plain);
    return result;
}

/* Enters the file (or its piece on this medium) into the index; with
 * `ending` also its END DATA, END OBJECT and INTERMEDIATE COMMIT. */
MdmRetCode add_file(MdmLtfsHandle* w, bool ending)
{
    const uint32_t id = object_id(w);
    MdmRetCode rc;
    if (ending && (rc = mdm_writer_event(w, MDM_WEVENT_END_DATA, 0, id)) != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)rc);
        return rc;
    }
    Ltfs_Index* index = index_of(w);
    if (!index || !w->infoDecoded) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "unable to add file to index");
        return MDM_RC_UNDEFINED_ERR;
    }
    const uint64_t b = w->blockSize;
    FamStat st = w->stat; /* the entry's own view: size, name and target */
    uint64_t altBlock = 0, altSize = 0;
    uint32_t altOffset = 0;
    if (w->altOnMedium && w->altStart >= w->positionOffset) {
        altBlock = w->startBlock + (w->altStart - w->positionOffset) / b;
        altOffset = (uint32_t)((w->altStart - w->positionOffset) % b);
        altSize = w->altWritten;
    }
    const LtfsApi* api = index_api(w);
    if (!api)
        return MDM_RC_UNDEFINED_ERR;
    std::string entryName = st.name ? (const char*)st.name : w->name;
    if (st.type == FAM_OBJ_DIR) {
        /* A directory is entered as one, with its parents, its attributes
         * and its run; one that exists (a parent of earlier files, or of an
         * earlier session) takes them. It holds no data. */
        st.name = (void*)entryName.c_str();
        const LtfsRetCode r = api->addDirectory(index, &st, w->dir.c_str(), w->position->partition, altBlock,
                                                altOffset, altSize);
        if (r != 0) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "unable to add file to index, error=%d", (int)r);
            return MDM_RC_UNDEFINED_ERR;
        }
    } else {
        uint64_t dataBlock = 0, length = 0;
        uint32_t dataOffset = 0;
        if (st.type != FAM_OBJ_LINK) {
            dataBlock = w->startBlock + (w->dataStart - w->positionOffset) / b;
            dataOffset = (uint32_t)((w->dataStart - w->positionOffset) % b);
            length = w->offset - w->dataStart;
            if (length != st.size) {
                if (!w->split)
                    MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_WARNING,
                            "File size has changed: read %llu  bytes, %llu expected. The file size will be updated to "
                            "%llu",
                            (unsigned long long)length, (unsigned long long)st.size, (unsigned long long)length);
                st.size = length;
            }
        }
        if (w->split) {
            w->part++;
            const std::string whole = entryName;
            entryName = whole + ".part" + std::to_string(w->part);
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_INFO, "File %s has been splitted, %s has been written on media \"%s\"",
                    whole.c_str(), entryName.c_str(), w->barcode.c_str());
        }
        st.name = (void*)entryName.c_str();
        std::string target;
        if (st.type == FAM_OBJ_LINK) {
            if (!MdmLtfsComposeLinkTarget(w->info.storagePath, w->info.archivePath, (const char*)st.u.linkTarget,
                                          &target)) {
                MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid argument.");
                MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to compose the symbolic link target");
                return MDM_RC_UNDEFINED_ERR;
            }
            st.u.linkTarget = (void*)target.c_str();
        }
        const LtfsRetCode r = api->addFile(index, &st, w->dir.c_str(), w->position->partition, dataBlock,
                                           dataOffset, length, altBlock, altOffset, altSize);
        if (r != 0) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "unable to add file to index, error=%d", (int)r);
            return MDM_RC_UNDEFINED_ERR;
        }
    }
    /* looked up under the path the entry was added with */
    const std::string path = w->dir.empty() ? entryName : w->dir + "/" + entryName;
    if ((rc = add_permissions(w, path)) != MDM_RC_OK)
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_WARNING, "Unable to retrieve Permissions alt streams, error=%d", (int)rc);
    if (!ending)
        return MDM_RC_OK;
    w->objectEnded = true;
    if ((rc = mdm_writer_event(w, MDM_WEVENT_END_OBJECT, 0, id)) != MDM_RC_OK ||
        (w->info.objectStatus == 1 && (rc = mdm_writer_event(w, MDM_WEVENT_INTERMEDIATE_COMMIT, 0, id)) != 0)) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)rc);
        return rc;
    }
    return MDM_RC_OK;
}

/* ---- Writing the runs ----------------------------------------------------------------------- */

/* A full medium at the first write of an alternate-streams run: the old
 * medium is closed and the run starts again on the next one. */
MdmRetCode change_medium_at_run(MdmLtfsHandle* w, uint64_t startValue)
{
    MdmRetCode rc = end_of_stream(w);
    if (rc != MDM_RC_OK || w->error) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write End Of Archive, error=%d", (int)rc);
        return rc != MDM_RC_OK ? rc : MDM_RC_UNDEFINED_ERR;
    }
    if ((rc = mdm_writer_event(w, MDM_WEVENT_RESTART_STREAM, 0, 0xffffffffu)) != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)rc);
        return rc;
    }
    rc = mdm_writer_positioning_write(w, g_ltfsZero, object_id(w));
    if (rc != MDM_RC_ERR_NO_SPACE) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write for media change, error= %d", (int)rc);
        mdm_writer_medium_failed(w, rc);
        return mdm_writer_cancel(w);
    }
    if ((rc = medium_header(w)) != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write extended header, error=%d", (int)rc);
        return rc;
    }
    uint64_t extra = start_extra(w);
    if ((rc = mdm_writer_event(w, MDM_WEVENT_RESTART_OBJECT, startValue, object_id(w), &extra)) != MDM_RC_OK)
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)rc);
    return rc;
}

/* START OBJECT and the object's alternate-streams run. */
MdmRetCode write_alt_streams(MdmLtfsHandle* w)
{
    const uint32_t id = object_id(w);
    const uint64_t runLength = w->alt.size();
    w->altStart = w->offset;
    w->altWritten = 0;
    w->altOnMedium = true;
    const uint64_t startValue = (w->stat.type == FAM_OBJ_FILE ? w->stat.size : 0) + runLength;
    uint64_t extra = start_extra(w);
    MdmRetCode rc = mdm_writer_event(w, MDM_WEVENT_START_OBJECT, startValue, id, &extra);
    if (rc != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)rc);
        return rc;
    }
    bool first = true, changed = false;
    uint32_t idle = 0;
    while (w->altWritten < runLength) {
        const uint32_t left = (uint32_t)(runLength - w->altWritten);
        uint32_t n = 0;
        rc = mdm_writer_medium_write(w, id, w->alt.data() + w->altWritten, left, &n, 0);
        if (n > left) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "nWritten (%d) is above the %d bytes offered", (int)n, (int)left);
            return MDM_RC_UNDEFINED_ERR;
        }
        if (rc == MDM_RC_ERR_NO_SPACE && first && !changed) {
            if (n) {
                MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR,
                        "nWritten (%d) need to be 0 in case of retcode MDM_RC_ERR_NO_SPACE", (int)n);
                return MDM_RC_UNDEFINED_ERR;
            }
            if ((rc = change_medium_at_run(w, startValue)) != MDM_RC_OK || w->error)
                return rc;
            changed = true;
            w->altStart = w->offset;
            w->altOnMedium = true;
            continue;
        }
        if (rc != MDM_RC_OK) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "unable write extended header, error = %d", (int)rc);
            mdm_writer_medium_failed(w, rc);
            mdm_writer_cancel(w);
            return MDM_RC_UNDEFINED_ERR;
        }
        if (n == 0 && (w->altWritten == 0 || ++idle > kMdmWriterMaxZeroWrites)) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "nWritten cannot be \"0\"");
            mdm_writer_medium_failed(w, MDM_RC_OK);
            return MDM_RC_UNDEFINED_ERR;
        }
        if (n == 0)
            continue;
        idle = 0;
        first = false;
        w->altWritten += n;
        w->offset += n;
        w->total += n;
        if ((rc = mark_modified(w)) != MDM_RC_OK)
            return rc;
    }
    if (runLength) {
        rc = mdm_writer_event(w, MDM_WEVENT_WRITE_ALT_STREAMS, runLength, id, nullptr, w->altStart);
        if (rc != MDM_RC_OK)
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)rc);
    }
    return MDM_RC_OK;
}

/* A data write met a full medium: the piece of the file already on it is
 * entered, the medium closed, and the data go on on the next one. */
MdmRetCode ltfs_data_medium_full(MdmWriterCore* core, bool pipeline, bool* stop)
{
    MdmLtfsHandle* w = static_cast<MdmLtfsHandle*>(core);
    MdmRetCode rc;
    /* Any data of the file on the full medium are entered as a piece of their own, also
     * when the medium fills at the first write of a piece, and so is its alternate-streams
     * run when the medium fills before the file's first data byte: no entry on the next
     * medium can refer to it. */
    const bool runOnMedium = w->altOnMedium && w->altWritten > 0;
    if (regular_session(w) && (w->offset > w->dataStart || runOnMedium)) {
        w->split = true;
        if ((rc = add_file(w, false)) != MDM_RC_OK) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to terminate current object,  retcode=%d", (int)rc);
            return MDM_RC_UNDEFINED_ERR;
        }
    }
    if ((rc = end_of_stream(w)) != MDM_RC_OK)
        return rc;
    if (w->error) {
        *stop = true;
        return MDM_RC_OK;
    }
    if ((rc = mdm_writer_event(w, MDM_WEVENT_RESTART_STREAM, 0, 0xffffffffu)) != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)rc);
        return MDM_RC_UNDEFINED_ERR;
    }
    rc = mdm_writer_positioning_write(w, g_ltfsZero, 0);
    if (rc != MDM_RC_OK && rc != MDM_RC_ERR_NO_SPACE) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR,
                pipeline ? "Unable to write EOA mark, MDM error= %d" : "Unable to write EOA mark, error= %d", (int)rc);
        *stop = true;
        return mdm_writer_cancel(w);
    }
    if ((rc = medium_header(w)) != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write extended header, error=%d", (int)rc);
        return MDM_RC_UNDEFINED_ERR;
    }
    if ((rc = mdm_writer_event(w, MDM_WEVENT_RESTART_DATA, 0, object_id(w))) != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)rc);
        *stop = true;
        return MDM_RC_OK;
    }
    w->dataStart = w->offset;
    return MDM_RC_OK;
}

/* The first data call of a regular object: its run and START DATA. */
MdmRetCode start_object_data(MdmLtfsHandle* w)
{
    MdmRetCode rc = write_alt_streams(w);
    if (rc != MDM_RC_OK || w->error) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write extended header, error=%d", (int)rc);
        return rc != MDM_RC_OK ? rc : MDM_RC_UNDEFINED_ERR;
    }
    if ((rc = mdm_writer_event(w, MDM_WEVENT_START_DATA, 0, object_id(w))) != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)rc);
        return rc;
    }
    w->dataStart = w->offset;
    w->dataStarted = true;
    return MDM_RC_OK;
}

/* ---- The tag callback ------------------------------------------------------------------------ */

MdmRetCode failure_exit(MdmWriterCore* w)
{
    w->error = 1;
    MdmRetCode e = mdm_writer_event(w, MDM_WEVENT_CANCEL_STREAM, 0, 0xffffffffu);
    if (e != MDM_RC_OK)
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)e);
    return MDM_RC_ERR_NOT_READY;
}

MdmRetCode duplicate_data(MdmLtfsHandle* w, const uint8_t* p, uint32_t size, uint32_t* taken)
{
    const uint32_t id = object_id(w);
    MdmRetCode rc;
    if (!w->headerDone) {
        if (w->info.moveToOffset != 1) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid move-to-offset request");
            return failure_exit(w);
        }
        if ((rc = medium_header(w)) != MDM_RC_OK) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write extended header, error=%d", (int)rc);
            return failure_exit(w);
        }
        w->headerDone = true;
    }
    if (!w->objectStarted) {
        uint64_t extra = start_extra(w);
        if ((rc = mdm_writer_event(w, MDM_WEVENT_START_OBJECT, w->stat.size, id, &extra)) != MDM_RC_OK ||
            (rc = mdm_writer_event(w, MDM_WEVENT_START_DATA, 0, id)) != MDM_RC_OK) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)rc);
            return failure_exit(w);
        }
        w->objectStarted = true;
    }
    if (size) {
        if ((rc = mdm_writer_write_data(w, p, size, taken, false)) != MDM_RC_OK) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write data, error=%d", (int)rc);
            return failure_exit(w);
        }
        return MDM_RC_OK;
    }
    if ((rc = mdm_writer_event(w, MDM_WEVENT_END_DATA, 0, id)) != MDM_RC_OK ||
        (rc = mdm_writer_event(w, MDM_WEVENT_END_OBJECT, 0, id)) != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)rc);
        return failure_exit(w);
    }
    w->objectEnded = true;
    if ((rc = pad_to_block_size(w, false)) != MDM_RC_OK || w->error) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to pad to blocksize, retcode=%d", (int)rc);
        return failure_exit(w);
    }
    if (w->info.objectStatus == 1 && (rc = mdm_writer_event(w, MDM_WEVENT_INTERMEDIATE_COMMIT, 0, id)) != 0) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)rc);
        return failure_exit(w);
    }
    return MDM_RC_OK;
}

MdmRetCode ltfs_tag(uint32_t tag, MdmCallbackRecord* rec, MdmWriterCore* core, void** data, uint32_t size,
                    uint32_t* taken)
{
    MdmLtfsHandle* w = static_cast<MdmLtfsHandle*>(core);
    const bool regular = regular_session(w);
    const uint8_t* p = (const uint8_t*)(data ? *data : nullptr);
    MdmRetCode rc = MDM_RC_OK;
    switch (tag) {
    case MDM_TAG_OBJECT_INFO:
        if (regular && !w->headerDone) {
            if ((rc = medium_header(w)) != MDM_RC_OK) {
                MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write extended header, error=%d", (int)rc);
                return failure_exit(w);
            }
            w->headerDone = true;
        } else if (!regular) {
            w->headerDone = false;
        }
        if ((rc = mdm_writer_info_tag(w, p, size, taken)) != MDM_RC_OK)
            return failure_exit(w);
        return MDM_RC_OK;
    case MDM_TAG_FAM_ALT_STREAMS:
        if ((rc = mdm_writer_alt_tag(w, p, size, taken)) != MDM_RC_OK)
            return failure_exit(w);
        return MDM_RC_OK;
    case MDM_TAG_FAM_STANDARD_DATA:
    case MDM_TAG_MINILZO_DATA:
    case MDM_TAG_ZLIB_DATA:
        if (!regular) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid session type=%d", (int)w->sessionType);
            return failure_exit(w);
        }
        if (!w->infoDecoded || w->objectEnded) { /* no usable record: the object is dropped */
            *taken = size;
            return MDM_RC_OK;
        }
        if (!w->dataStarted) {
            mdm_writer_stat_from_alt(w);
            if ((rc = start_object_data(w)) != MDM_RC_OK || w->error)
                return failure_exit(w);
        }
        if (size) {
            if (tag == MDM_TAG_FAM_STANDARD_DATA)
                rc = mdm_writer_write_data(w, p, size, taken, false);
            else
                rc = MdmOperatorWriteData(tag, rec, data, size, taken, 0);
            if (rc != MDM_RC_OK) {
                MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write data, error=%d", (int)rc);
                return failure_exit(w);
            }
            return MDM_RC_OK;
        }
        if (tag != MDM_TAG_FAM_STANDARD_DATA && (rc = MdmOperatorWriteData(tag, rec, data, 0, taken, 0)) != 0) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write data, error=%d", (int)rc);
            return failure_exit(w);
        }
        if (w->error || (rc = add_file(w, true)) != MDM_RC_OK)
            return failure_exit(w);
        return MDM_RC_OK;
    case MDM_TAG_RAW_DATA:
        if (regular) {
            MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid session type=%d", (int)w->sessionType);
            return failure_exit(w);
        }
        if (!w->infoDecoded || w->objectEnded) {
            *taken = size;
            return MDM_RC_OK;
        }
        return duplicate_data(w, p, size, taken);
    default:
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid tag=%d", (int)tag);
        return failure_exit(w);
    }
}

MdmRetCode ltfs_tag_failure(MdmWriterCore* w, MdmRetCode)
{
    return failure_exit(w);
}

/* ---- The call ----------------------------------------------------------------------------- */

MdmRetCode ltfs_begin(MdmWriterCore* core, const void*)
{
    MdmLtfsHandle* w = static_cast<MdmLtfsHandle*>(core);
    memset(g_ltfsZero, 0, sizeof g_ltfsZero);
    w->altReadStep = 32896;
    MdmRetCode rc = get_position(w);
    if (rc != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to retrieve LTFS media information, retcode=%d", (int)rc);
        return rc;
    }
    if ((rc = mdm_writer_event(w, MDM_WEVENT_START_STREAM, 0, 0xffffffffu, nullptr, 0)) != MDM_RC_OK) {
        MDM_LOG(w->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to notify event, error=%d", (int)rc);
        return rc;
    }
    return MDM_RC_OK;
}

void ltfs_object_reset(MdmWriterCore* core)
{
    MdmLtfsHandle* w = static_cast<MdmLtfsHandle*>(core);
    w->split = false;
    w->part = 0;
    w->altWritten = 0;
    w->escaped.clear();
    w->dir.clear();
    w->name.clear();
}

/* An object without a data tag (a directory, a link, a special file):
 * START OBJECT, its run, and its entry as its ending call would make it. */
MdmRetCode ltfs_object_without_data(MdmWriterCore* core)
{
    MdmLtfsHandle* w = static_cast<MdmLtfsHandle*>(core);
    mdm_writer_stat_from_alt(w);
    if ((!w->dataStarted && start_object_data(w) != MDM_RC_OK) || w->error || add_file(w, true) != MDM_RC_OK)
        return failure_exit(w);
    return MDM_RC_OK;
}

MdmRetCode ltfs_finish(MdmWriterCore* core)
{
    return end_of_stream(static_cast<MdmLtfsHandle*>(core));
}

const MdmWriterOps kLtfsOps = {MDM_HANDLE_LTFS,
                               UNIT,
                               ltfs_tag,
                               ltfs_tag_failure,
                               ltfs_begin,
                               ltfs_path_step,
                               ltfs_object_reset,
                               ltfs_object_without_data,
                               ltfs_finish,
                               ltfs_data_medium_full,
                               mark_modified,
                               nullptr};

} // namespace

MdmRetCode DemultiplexObjectListToLtfs(MdmContext* ctx, BmmContext* bmm, uint32_t sessionType, uint32_t mode,
                                       MdmAltStreamsCb altCb, void* userData, uint32_t userCount,
                                       const MdmUserCallback* userCallbacks, MdmTagCb inCb, MdmTagCb outCb,
                                       MdmNotifyCb notifyCb, void* notifyUserData, MdmMediaWriteCb writeCb,
                                       void* writeUserData, MdmWriterEventCb eventCb, void* eventUserData,
                                       uint32_t blockSize, uint32_t*)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (blockSize < kMinBlockSize) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid block size: %d (minimum supported is %d)", (int)blockSize,
                (int)kMinBlockSize);
        return MDM_RC_ERR_PARAM;
    }
    try {
        MdmLtfsHandle w;
        w.ops = &kLtfsOps;
        return mdm_writer_run(&w, ctx, bmm, sessionType, mode, altCb, userData, userCount, userCallbacks, inCb,
                              outCb, notifyCb, notifyUserData, writeCb, writeUserData, eventCb, eventUserData,
                              blockSize, nullptr);
    } catch (const std::bad_alloc&) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Memory allocation error (size=%d)", 0);
        return MDM_RC_ERR_MEM;
    }
}
