/*
 * Holds one digest of an archived instance: its type number, its hash text and the node of the
 * instance it belongs to. It is filled either from a server digest-list record or from an
 * instance's digest key, and can be rendered as text for logs.
 */
#include "zel/camcpp/digest.h"

#include "zel/camcpp/archiveobjectinstance.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IDigest)

namespace {

const char* const kTypeNames[] = {"NONE", "MD5", "SHA1", "SHA256", "SHA384", "SHA512"};

} // namespace

// A null record gives type 0, and a null record or null hash gives an empty hash, so construction
// from a record does not fail on missing data.
Digest::Digest(const CAMStr_InstanceDigestList* record, int64_t instanceNode)
    : _type(record ? record->DIGEST_type : 0),
      _hash(record && record->DIGEST_value ? record->DIGEST_value : ""),
      _instanceNode(instanceNode)
{
}

Digest::Digest(const ArchiveObjectInstance* instance)
    : _type(instance->getDigestKeyType()), _hash(instance->getDigestKeyHash()), _instanceNode(instance->getINode())
{
}

Digest::Digest(const Digest& other) = default;
Digest::Digest(Digest&& other) = default;
Digest& Digest::operator=(const Digest& other) = default;
Digest& Digest::operator=(Digest&& other) = default;
Digest::~Digest() {}

ZEL_DIGEST_TYPE Digest::getDigestType() const { return static_cast<ZEL_DIGEST_TYPE>(_type); }
char const* Digest::getDigestHash() const { return _hash.c_str(); }
int64_t Digest::getINodeFromDigest() const { return _instanceNode; }

std::string Digest::toString() const
{
    const int32_t type = getDigestType();
    // Types 0 to 5 index kTypeNames and any other number, negative ones included, prints as
    // UNKNOWN; type 7, for example, gives "TYPE=UNKNOWN (7)".
    const char* name = type >= 0 && type <= 5 ? kTypeNames[type] : "UNKNOWN";
    return "Digest( Parent I_NODE=" + std::to_string(getINodeFromDigest()) + " TYPE=" + name + " (" +
           std::to_string(type) + ") HASH=" + getDigestHash() + " )";
}

} // namespace ZEL
