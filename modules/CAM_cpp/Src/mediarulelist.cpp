/*
 * Owns a list of custom media rules read from CAM with CAMGetMediaCustomRuleList, one MediaRule
 * per row appended through a callback. Lookups by index, name or MUR node return new copies that
 * the caller owns. A miss throws ZEL_CAM_RC_ERR_NOT_FOUND, logged when the list has a session.
 * Copying a list deep-copies every rule.
 */
#include "zel/camcpp/mediarulelist.h"

#include <string.h>

#include <memory>

#include "fields.h"
#include "ownedlist.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/session.h"

namespace ZEL {

IMediaRuleList::IMediaRuleList() {}
IMediaRuleList::IMediaRuleList(const IMediaRuleList&) {}
IMediaRuleList::IMediaRuleList(IMediaRuleList&&) {}
IMediaRuleList& IMediaRuleList::operator=(const IMediaRuleList&) { return *this; }
IMediaRuleList& IMediaRuleList::operator=(IMediaRuleList&&) { return *this; }
IMediaRuleList::~IMediaRuleList() {}

namespace {

const uint32_t kFields[] = {field::MediaCustomRule::MUR_NODE, field::MediaCustomRule::MUR_NAME, field::END};

std::vector<MediaRule*> copyOf(const std::vector<MediaRule*>& source)
{
    return owned::copy(source, [](const MediaRule* r) { return new MediaRule(r); });
}

// A rule from each row; a failed allocation ends the list with 2.
CamRetCode appendRule(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    try {
        static_cast<MediaRuleList*>(userData)->add(
            new MediaRule(static_cast<const CAMStr_MediaCustomRule*>(record)));
    } catch (...) {
        return ZEL_CAM_RC_ERR_MEM;
    }
    return ZEL_CAM_RC_OK;
}

} // namespace

// An empty list without a session, used as the starting point of the pointer copy.
MediaRuleList::MediaRuleList() : List(static_cast<const Session*>(nullptr)) {}

// A null session throws ZEL_CAM_RC_ERR_PARAM before any command runs. If the command fails, the
// rules already appended are released before its code is thrown.
MediaRuleList::MediaRuleList(const Session* session) : List(session)
{
    if (!session)
        throw ZEL_CAM_RC_ERR_PARAM;
    CamRetCode rc = CAMGetMediaCustomRuleList(getCamCtx(), kFields, appendRule, this);
    if (rc != ZEL_CAM_RC_OK) {
        owned::release(_rules);
        getSession()->log(CAM_LOG_ERROR, "MediaRuleList::MediaRuleList", "CAMGetMediaCustomRuleList failed");
        throw rc;
    }
}

// A null source gives an empty list without a session. Otherwise the session is taken only when
// the source has one, and every rule is copied.
MediaRuleList::MediaRuleList(const MediaRuleList* other) : MediaRuleList()
{
    if (other) {
        setSession(other->hasSession() ? other->getSession() : nullptr);
        _rules = copyOf(other->_rules);
    }
}

MediaRuleList::MediaRuleList(const MediaRuleList& other)
    : List(other), IMediaRuleList(other), _rules(copyOf(other._rules))
{
}

// Copies are made first and the old rules released after, so a failed copy leaves this list as it
// was.
MediaRuleList& MediaRuleList::operator=(const MediaRuleList& other)
{
    if (this != &other) {
        std::vector<MediaRule*> copies = copyOf(other._rules);
        owned::release(_rules);
        _rules = std::move(copies);
        List::operator=(other);
    }
    return *this;
}

MediaRuleList::~MediaRuleList() { owned::release(_rules); }

uint64_t MediaRuleList::getCount() const { return _rules.size(); }

// Takes ownership of the rule even if push_back throws, in which case the unique_ptr deletes it.
void MediaRuleList::add(MediaRule* rule)
{
    std::unique_ptr<MediaRule> held(rule);
    _rules.push_back(rule);
    held.release();
}

// Names are compared exactly, and a null name is never found.
ZEL_bool_t MediaRuleList::exists(char const* name) const
{
    if (!name)
        return ZEL_FALSE;
    for (const MediaRule* r : _rules)
        if (strcmp(r->getName(), name) == 0)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

// With a session, an out-of-range index also pushes last error 1 and logs. With 2 rules, index 2
// throws ZEL_CAM_RC_ERR_NOT_FOUND.
IMediaRule* MediaRuleList::getMediaRuleByIndex(uint64_t index) const
{
    if (index >= _rules.size()) {
        if (hasSession()) {
            getSession()->pushLastError(1);
            getSession()->log(CAM_LOG_ERROR, "MediaRuleList::getMediaRuleByIndex", "index out of range");
        }
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    return new MediaRule(_rules[index]);
}

// Also serves node lookups, but logs under getMediaRuleByName for both, then throws
// ZEL_CAM_RC_ERR_NOT_FOUND.
void MediaRuleList::_notFound() const
{
    if (hasSession())
        getSession()->log(CAM_LOG_ERROR, "MediaRuleList::getMediaRuleByName", "MediaRule name not found");
    throw ZEL_CAM_RC_ERR_NOT_FOUND;
}

IMediaRule* MediaRuleList::getMediaRuleByName(char const* name) const
{
    if (name)
        for (const MediaRule* r : _rules)
            if (strcmp(r->getName(), name) == 0)
                return new MediaRule(r);
    // _notFound always throws, so the null return is never reached.
    _notFound();
    return nullptr;
}

IMediaRule* MediaRuleList::getMediaRuleByNode(int64_t node) const
{
    for (const MediaRule* r : _rules)
        if (r->getMURNode() == node)
            return new MediaRule(r);
    _notFound();
    return nullptr;
}

} // namespace ZEL
