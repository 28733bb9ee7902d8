/*
 * Keeps the digests of one instance as a vector of owned Digest pointers. add builds each digest
 * from a server record, stamped with the list's instance node, and copies duplicate every element.
 * The look-ups by index, type or hash return pointers into the list itself, so a returned IDigest
 * lives only as long as the list. The private finders return null on a miss; the public getters
 * turn that into a thrown not-found code, and the exists checks turn it into a boolean.
 */
#include "zel/camcpp/digestlist.h"

#include <string.h>

#include <memory>

#include "ownedlist.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IDigestList)

namespace {

std::vector<Digest*> copyOf(const std::vector<Digest*>& source)
{
    return owned::copy(source, [](const Digest* d) { return new Digest(*d); });
}

} // namespace

DigestList::DigestList(int64_t instanceNode) : _instanceNode(instanceNode) {}

DigestList::DigestList(const DigestList& other)
    : IDigestList(other), _digests(copyOf(other._digests)), _instanceNode(other._instanceNode)
{
}

DigestList& DigestList::operator=(const DigestList& other)
{
    if (this != &other) {
        // The copies are made before the old elements are released, so if copying throws, this
        // list keeps its previous contents.
        std::vector<Digest*> copies = copyOf(other._digests);
        owned::release(_digests);
        _digests = std::move(copies);
        _instanceNode = other._instanceNode;
    }
    return *this;
}

DigestList::~DigestList() { owned::release(_digests); }

uint64_t DigestList::getCount() const { return _digests.size(); }

void DigestList::add(const CAMStr_InstanceDigestList* record)
{
    // The unique_ptr owns the new digest until push_back has succeeded; if push_back throws, the
    // digest is freed rather than leaked.
    auto digest = std::make_unique<Digest>(record, _instanceNode);
    _digests.push_back(digest.get());
    digest.release();
}

Digest* DigestList::_byHash(char const* hash) const
{
    // A null hash matches nothing.
    if (!hash)
        return nullptr;
    const size_t length = strlen(hash);
    for (Digest* d : _digests) {
        const char* own = d->getDigestHash();
        // Comparing lengths first makes this a whole-string match, so a hash that is only a prefix
        // of a held one does not match.
        if (strlen(own) == length && memcmp(own, hash, length) == 0)
            return d;
    }
    return nullptr;
}

Digest* DigestList::_byType(ZEL_DIGEST_TYPE type) const
{
    // When several digests share a type, the first one in the list wins.
    for (Digest* d : _digests)
        if (d->getDigestType() == type)
            return d;
    return nullptr;
}

ZEL_bool_t DigestList::hashExists(char const* hash) const { return _byHash(hash) ? ZEL_TRUE : ZEL_FALSE; }
ZEL_bool_t DigestList::typeExists(ZEL_DIGEST_TYPE type) const { return _byType(type) ? ZEL_TRUE : ZEL_FALSE; }

IDigest* DigestList::getDigestByIndex(uint64_t index) const
{
    if (index >= _digests.size())
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    return _digests[index];
}

IDigest* DigestList::getDigestByType(ZEL_DIGEST_TYPE type) const
{
    if (Digest* d = _byType(type))
        return d;
    throw ZEL_CAM_RC_ERR_NOT_FOUND;
}

IDigest* DigestList::getDigestByHash(char const* hash) const
{
    if (Digest* d = _byHash(hash))
        return d;
    throw ZEL_CAM_RC_ERR_NOT_FOUND;
}

} // namespace ZEL
