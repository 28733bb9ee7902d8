/*
 * ZEL::DigestList: the digests of one archived instance, owned, in the
 * order added. Unlike the other lists its look-ups lend the list's own
 * digests: valid while the list lives, never deleted by the caller.
 */
#ifndef ZEL_CAMCPP_DIGESTLIST_H
#define ZEL_CAMCPP_DIGESTLIST_H

#include <stdint.h>

#include <vector>

#include "zel/camcpp/digest.h"

namespace ZEL {

class ZEL_EXPORT IDigestList {
public:
    ZEL_INTERFACE(IDigestList)
    /* 0 */ virtual uint64_t getCount() const = 0;
    /* 1 */ virtual ZEL_bool_t hashExists(char const* hash) const = 0;
    /* 2 */ virtual ZEL_bool_t typeExists(ZEL_DIGEST_TYPE type) const = 0;
    /* 3 */ virtual IDigest* getDigestByIndex(uint64_t index) const = 0;
    /* 4 */ virtual IDigest* getDigestByType(ZEL_DIGEST_TYPE type) const = 0;
    /* 5 */ virtual IDigest* getDigestByHash(char const* hash) const = 0;
    /* 6 */ virtual ~IDigestList();
};

class ZEL_EXPORT DigestList : public IDigestList {
public:
    explicit DigestList(int64_t instanceNode);
    DigestList(const DigestList& other);
    DigestList& operator=(const DigestList& other);
    ~DigestList() override;

    uint64_t getCount() const override;
    // Exact comparison (case and length); 0 for a null text.
    ZEL_bool_t hashExists(char const* hash) const override;
    ZEL_bool_t typeExists(ZEL_DIGEST_TYPE type) const override;
    // The list's own digests (lent); 5 when none matches.
    IDigest* getDigestByIndex(uint64_t index) const override;
    IDigest* getDigestByType(ZEL_DIGEST_TYPE type) const override;
    IDigest* getDigestByHash(char const* hash) const override;

    // A new digest of the record and the list's instance node, appended.
    void add(const CAMStr_InstanceDigestList* record);

private:
    Digest* _byHash(char const* hash) const;
    Digest* _byType(ZEL_DIGEST_TYPE type) const;

    std::vector<Digest*> _digests;
    int64_t _instanceNode;
};

} // namespace ZEL

#endif
