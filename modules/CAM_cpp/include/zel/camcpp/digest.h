/*
 * ZEL::Digest: one digest of an archived instance: its type, its value as
 * the server gives it and the node of the instance. A value without Session.
 */
#ifndef ZEL_CAMCPP_DIGEST_H
#define ZEL_CAMCPP_DIGEST_H

#include <stdint.h>

#include <string>

#include "zel/cam/cam_records.h"
#include "zel/camcpp/interface.h"
#include "zel/camcpp/types.h"

namespace ZEL {

class ArchiveObjectInstance;

class ZEL_EXPORT IDigest {
public:
    ZEL_INTERFACE(IDigest)
    /* 0 */ virtual ZEL_DIGEST_TYPE getDigestType() const = 0;
    /* 1 */ virtual char const* getDigestHash() const = 0;
    /* 2 */ virtual int64_t getINodeFromDigest() const = 0;
    /* 3 */ virtual ~IDigest();
};

class ZEL_EXPORT Digest : public IDigest {
public:
    // DIGEST_type and a copy of DIGEST_value (null reads as empty), with the
    // instance node given.
    Digest(const CAMStr_InstanceDigestList* record, int64_t instanceNode);
    // The instance's key digest: its type, hash and node.
    explicit Digest(const ArchiveObjectInstance* instance);
    Digest(const Digest& other);
    Digest(Digest&& other);
    Digest& operator=(const Digest& other);
    Digest& operator=(Digest&& other);
    ~Digest() override;

    ZEL_DIGEST_TYPE getDigestType() const override;
    char const* getDigestHash() const override;
    int64_t getINodeFromDigest() const override;

    // "Digest( Parent I_NODE=42 TYPE=SHA256 (3) HASH=abc )"; a type outside
    // 0 to 5 is named UNKNOWN.
    std::string toString() const;

private:
    int32_t _type;
    std::string _hash;
    int64_t _instanceNode;
};

} // namespace ZEL

#endif
