/*
 * ZEL::MediaRule: one custom media rule of the server (its node and its
 * name), a value without Session. Media of rule type 2 refer to one; job
 * parameters hold a copy. The rule owns a private copy of its name.
 */
#ifndef ZEL_CAMCPP_MEDIARULE_H
#define ZEL_CAMCPP_MEDIARULE_H

#include <stdint.h>

#include <string>

#include "zel/cam/cam_records.h"
#include "zel/camcpp/interface.h"
#include "zel/camcpp/types.h"

namespace ZEL {

class ZEL_EXPORT IMediaRule {
public:
    IMediaRule();
    IMediaRule(const IMediaRule&);
    IMediaRule(IMediaRule&&);
    IMediaRule& operator=(const IMediaRule&);
    IMediaRule& operator=(IMediaRule&&);

    /* 0 */ virtual char const* getName() const = 0;
    // After the declared operation: deleting through the interface, which
    // callers do, releases the rule and its name.
    /* 1 */ virtual ~IMediaRule();
};

class ZEL_EXPORT MediaRule : public IMediaRule {
public:
    // MUR_NODE and a copy of MUR_NAME (a null name reads as empty).
    explicit MediaRule(const CAMStr_MediaCustomRule* record);
    // The other's node and a copy of its name.
    explicit MediaRule(const MediaRule* other);
    MediaRule(const MediaRule& other);
    MediaRule(MediaRule&& other);
    MediaRule& operator=(const MediaRule& other);
    MediaRule& operator=(MediaRule&& other);
    ~MediaRule() override;

    char const* getName() const override;
    int64_t getMURNode() const;

private:
    int64_t _node;
    std::string _name;
};

} // namespace ZEL

#endif
