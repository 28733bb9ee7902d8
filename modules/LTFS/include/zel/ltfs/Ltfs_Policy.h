/*
 * The data placement policy: the index partition criteria (a size and
 * name patterns).
 */
#ifndef LTFS_POLICY_H
#define LTFS_POLICY_H

#include "Ltfs_Logger.h"

#include <cstdint>
#include <string>
#include <vector>

ZEL_BEGIN_C
/* Handed in by callers: a size criterion and a null-terminated array of
 * name patterns (the array pointer itself may be null). */
typedef struct LtfsDataPlacementPolicy {
    uint64_t size;
    char** names;
} LtfsDataPlacementPolicy;
ZEL_END_C

class Ltfs_XmlParser;
class Ltfs_XmlWriter;

class ZEL_EXPORT Ltfs_Policy : public Ltfs_ILoggable {
public:
    explicit Ltfs_Policy(Ltfs_Logger* logger = nullptr);
    Ltfs_Policy(Ltfs_Logger* logger, const LtfsDataPlacementPolicy* policy);
    Ltfs_Policy(const Ltfs_Policy&) = default;
    Ltfs_Policy(Ltfs_Policy&&) = default;
    Ltfs_Policy& operator=(const Ltfs_Policy&) = default;
    Ltfs_Policy& operator=(Ltfs_Policy&&) = default;
    ~Ltfs_Policy() = default;

    /* Takes over the structure's values; a null structure changes nothing. */
    void update(const LtfsDataPlacementPolicy* policy);

    uint64_t getIndexPartitionSize() const { return mIndexPartitionSize; }
    const std::vector<std::string>& getNames() const { return mNames; }

    bool load(Ltfs_XmlParser* parser);
    void save(Ltfs_XmlWriter* writer) const;

private:
    void appendNames(const LtfsDataPlacementPolicy* policy);

    uint64_t mIndexPartitionSize;
    std::vector<std::string> mNames;
};

#endif
