/*
 * ZEL::MediaRuleList: every custom media rule of the server, owned, in the
 * server's order. Its getters hand out new copies that the caller owns;
 * copying the list copies every rule.
 */
#ifndef ZEL_CAMCPP_MEDIARULELIST_H
#define ZEL_CAMCPP_MEDIARULELIST_H

#include <stdint.h>

#include <vector>

#include "zel/camcpp/list.h"
#include "zel/camcpp/mediarule.h"

namespace ZEL {

class ZEL_EXPORT IMediaRuleList {
public:
    IMediaRuleList();
    IMediaRuleList(const IMediaRuleList&);
    IMediaRuleList(IMediaRuleList&&);
    IMediaRuleList& operator=(const IMediaRuleList&);
    IMediaRuleList& operator=(IMediaRuleList&&);

    /* 0 */ virtual uint64_t getCount() const = 0;
    /* 1 */ virtual ZEL_bool_t exists(char const* name) const = 0;
    /* 2 */ virtual IMediaRule* getMediaRuleByIndex(uint64_t index) const = 0;
    /* 3 */ virtual IMediaRule* getMediaRuleByName(char const* name) const = 0;
    /* 4 */ virtual IMediaRule* getMediaRuleByNode(int64_t node) const = 0;
    // After the declared operations: deleting through the interface, which
    // callers do, releases the list and its rules.
    /* 5 */ virtual ~IMediaRuleList();
};

class ZEL_EXPORT MediaRuleList : public List, public IMediaRuleList {
public:
    // Every custom rule of the server ("get_media_usage_custom_rule_list");
    // 13 without Session (nothing sent), the server's code after
    // "CAMGetMediaCustomRuleList failed".
    explicit MediaRuleList(const Session* session);
    // The other's Session and a copy of each of its rules, in order; a null
    // other gives an empty list without Session.
    explicit MediaRuleList(const MediaRuleList* other);
    MediaRuleList(const MediaRuleList& other);
    MediaRuleList& operator=(const MediaRuleList& other);
    ~MediaRuleList() override;

    uint64_t getCount() const override;
    // 1 when a rule has exactly this name (0 for a null name).
    ZEL_bool_t exists(char const* name) const override;
    // 5 at or past the count ("index out of range", the last error pushed).
    IMediaRule* getMediaRuleByIndex(uint64_t index) const override;
    // 5 when no rule has exactly this name ("MediaRule name not found").
    IMediaRule* getMediaRuleByName(char const* name) const override;
    // 5 when no rule has this node (the same line as by name).
    IMediaRule* getMediaRuleByNode(int64_t node) const override;

    // Takes the rule over and appends it.
    void add(MediaRule* rule);

private:
    MediaRuleList();
    void _notFound() const;

    std::vector<MediaRule*> _rules;
};

} // namespace ZEL

#endif
