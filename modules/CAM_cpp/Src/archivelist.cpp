/*
 * Holds the archives the server lists, each owned by the list as an Archive. list() fetches rows
 * through a callback that appends each one, optionally filtered by search criteria. load() then
 * reads every archive's extended settings, while load(key, value) fetches the rows only. Copies of
 * the list are deep. The getters hand out fresh clones carrying the current session; a failed
 * lookup pushes error 1, logs and throws ZEL_CAM_RC_ERR_NO_ARCHIVE.
 */
#include "zel/camcpp/archivelist.h"

#include <string.h>

#include <memory>

#include "fields.h"
#include "ownedlist.h"
#include "rowcallback.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/session.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IArchiveList)

namespace {

const uint32_t kColumns[] = {field::Archive::A_NAME, field::Archive::A_NODE, field::Archive::O_NODE, field::END};

// A deep copy: each archive is cloned through the pointer constructor.
std::vector<Archive*> copyOf(const std::vector<Archive*>& source)
{
    return owned::copy(source, [](const Archive* a) { return new Archive(a); });
}

IArchive* handOut(const Archive* archive, Session* session)
{
    // Clones are handed out so the caller owns one and the list keeps its own. The session is set
    // on the clone because the pointer copy constructor starts from a null session before copying.
    auto* clone = new Archive(archive);
    clone->setSession(session);
    return clone;
}

[[noreturn]] void miss(Session* session, const char* where, const char* text)
{
    session->pushLastError(1);
    session->log(CAM_LOG_ERROR, where, text);
    throw ZEL_CAM_RC_ERR_NO_ARCHIVE;
}

} // namespace

ArchiveList::ArchiveList(const Session* session) : List(session) {}

ArchiveList::ArchiveList(const ArchiveList& other)
    : List(other), IArchiveList(other), _archives(copyOf(other._archives))
{
}

ArchiveList& ArchiveList::operator=(const ArchiveList& other)
{
    if (this != &other) {
        // The copies are made before the old archives are released, so a failed copy leaves this
        // list as it was. The self check stops the list from freeing its own archives before
        // copying them.
        std::vector<Archive*> copies = copyOf(other._archives);
        owned::release(_archives);
        _archives = std::move(copies);
        List::operator=(other);
    }
    return *this;
}

ArchiveList::~ArchiveList() { owned::release(_archives); }

uint64_t ArchiveList::getCount() const { return _archives.size(); }

void ArchiveList::add(Archive* archive)
{
    // The unique_ptr frees the archive if push_back throws; otherwise ownership stays with the
    // list.
    std::unique_ptr<Archive> held(archive);
    _archives.push_back(archive);
    held.release();
}

void ArchiveList::list(CAMStrSearchCriteria** criteria)
{
    const CamRetCode rc =
        CAMGetArchiveList(getCamCtx(), kColumns, rows::append<ArchiveList, Archive, CAMStr_Archive>, this, criteria);
    if (rc != ZEL_CAM_RC_OK) {
        Session* session = getSession();
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, "Session::getArchiveList()", "Can't get archive list");
        throw rc;
    }
}

void ArchiveList::load()
{
    // The full load lists only archives whose A_TYPE is 2.
    CAMStrSearchCriteria byType = {"A_TYPE", "2"};
    CAMStrSearchCriteria* criteria[] = {&byType, nullptr};
    list(criteria);
    // Each archive's extended settings are loaded in list order. The first failure is logged and
    // rethrown, so the archives after it keep their defaults.
    for (Archive* archive : _archives) {
        try {
            archive->loadEx();
        } catch (CamRetCode) {
            getSession()->log(CAM_LOG_ERROR, "ArchiveList::load()", "Can't load archive extended parameters");
            throw;
        }
    }
}

void ArchiveList::load(char const* keyName, int64_t value)
{
    const std::string text = std::to_string(value);
    // With CAM_UNSET_LONG the criterion is sent with a null value instead of its number.
    CAMStrSearchCriteria byKey = {keyName, value == CAM_UNSET_LONG ? nullptr : text.c_str()};
    CAMStrSearchCriteria* criteria[] = {&byKey, nullptr};
    list(criteria);
}

ZEL_bool_t ArchiveList::exists(int node)
{
    getSession()->log(CAM_LOG_DEBUG, "ArchiveList::exists()", "");
    // The int argument is widened so it can be compared with the 64-bit nodes.
    const int64_t wanted = node;
    for (const Archive* a : _archives)
        if (a->getArchiveNode() == wanted)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

ZEL_bool_t ArchiveList::exists(char const* name)
{
    getSession()->log(CAM_LOG_DEBUG, "ArchiveList::exists()", "");
    // A null name never matches.
    if (name == nullptr)
        return ZEL_FALSE;
    for (const Archive* a : _archives)
        if (strcmp(a->getArchiveName(), name) == 0)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

IArchive* ArchiveList::getArchiveByName(char const* name) const
{
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, "ArchiveList::getArchiveByName()", "");
    if (name != nullptr)
        for (const Archive* a : _archives)
            if (strcmp(a->getArchiveName(), name) == 0)
                return handOut(a, session);
    // miss never returns, so control cannot fall off the end.
    miss(session, "ArchiveList::getArchiveByName()", "Can't find archive");
}

IArchive* ArchiveList::getArchiveByIndex(uint64_t index) const
{
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, "ArchiveList::getArchiveByIndex()", "");
    // With two archives only indexes 0 and 1 are valid; index 2 throws ZEL_CAM_RC_ERR_NO_ARCHIVE.
    if (index >= _archives.size())
        miss(session, "ArchiveList::getArchiveByIndex()", "Value out of range");
    return handOut(_archives[index], session);
}

IArchive* ArchiveList::getArchiveByANode(int64_t node) const
{
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, "ArchiveList::getArchiveByANode()", "");
    for (const Archive* a : _archives)
        if (a->getArchiveNode() == node)
            return handOut(a, session);
    miss(session, "ArchiveList::getArchiveByANode()", "Can't find archive");
}

std::string ArchiveList::toString() const
{
    // Example: archives "a" and "b" give ArchiveList( a, b ).
    std::string out = "ArchiveList( ";
    for (size_t i = 0; i < _archives.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += _archives[i]->getArchiveName();
    }
    return out + " )";
}

} // namespace ZEL
