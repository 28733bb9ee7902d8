/*
 * Holds a custom media rule as its MUR node and name, copied out of a CAM record; copies are plain
 * value copies.
 */
#include "zel/camcpp/mediarule.h"

namespace ZEL {

IMediaRule::IMediaRule() {}
IMediaRule::IMediaRule(const IMediaRule&) {}
IMediaRule::IMediaRule(IMediaRule&&) {}
IMediaRule& IMediaRule::operator=(const IMediaRule&) { return *this; }
IMediaRule& IMediaRule::operator=(IMediaRule&&) { return *this; }
IMediaRule::~IMediaRule() {}

// A null record gives node 0 and an empty name, and a record with a null name gives an empty name.
MediaRule::MediaRule(const CAMStr_MediaCustomRule* record)
    : _node(record ? record->MUR_NODE : 0),
      _name(record && record->MUR_NAME ? record->MUR_NAME : "")
{
}

// The source is dereferenced, so it must not be null.
MediaRule::MediaRule(const MediaRule* other) : MediaRule(*other) {}
MediaRule::MediaRule(const MediaRule& other) = default;
MediaRule::MediaRule(MediaRule&& other) = default;
MediaRule& MediaRule::operator=(const MediaRule& other) = default;
MediaRule& MediaRule::operator=(MediaRule&& other) = default;
MediaRule::~MediaRule() {}

char const* MediaRule::getName() const { return _name.c_str(); }
int64_t MediaRule::getMURNode() const { return _node; }

} // namespace ZEL
