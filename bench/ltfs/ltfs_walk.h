/* An index-shaped walk with the parser's calling pattern: getNextTag,
 * getTagName, getTagValue, the typed getters and the value types' loads. */
#ifndef BENCH_LTFS_WALK_H
#define BENCH_LTFS_WALK_H

#include "zel/ltfs/Ltfs_DateTime.h"
#include "zel/ltfs/Ltfs_Utils.h"
#include "zel/ltfs/Ltfs_XAttr.h"
#include "zel/ltfs/Ltfs_XmlParser.h"

#include <cstdint>
#include <cstring>
#include <string>

/* Tallies of one walk; sum folds in the values read so their parsing cannot be optimized away, and
   ok is set only when walkIndex reaches its end. */
struct WalkCounts {
    uint64_t entries = 0;
    uint64_t xattrs = 0;
    uint64_t valueBytes = 0;
    uint64_t sum = 0;
    bool ok = false;
};

inline void walkEntry(Ltfs_XmlParser& p, Ltfs_Logger* logger, WalkCounts& c)
{
    /* One time object is reused for every modifytime of the entry. */
    Ltfs_DateTime time(logger);
    /* Takes each child tag of the entry in turn, while getNextTag with the entry's name yields
       another. */
    while (p.getNextTag("entry")) {
        const char* name = p.getTagName();
        if (!std::strcmp(name, "fileuid")) {
            c.sum += p.getTagValueU32();
        } else if (!std::strcmp(name, "length")) {
            c.sum += p.getTagValueU64();
        } else if (!std::strcmp(name, "name")) {
            std::string n;
            p.getTagValueName(n);
            c.sum += n.size();
        } else if (!std::strcmp(name, "modifytime")) {
            if (time.load(&p))
                c.sum += static_cast<uint64_t>(time.getNanoseconds());
        } else if (!std::strcmp(name, "extendedattributes")) {
            while (p.getNextTag("extendedattributes")) {
                /* A fresh attribute per xattr, created with empty strings and filled by load; only
                   those that load are counted. */
                Ltfs_XAttr attr(logger, "", "");
                if (attr.load(&p)) {
                    ++c.xattrs;
                    c.valueBytes += attr.getValue().size();
                }
            }
        } else {
            /* Any other child is skipped by consuming its inner tags; its name is copied first so
               it stays fixed while the parser moves on. */
            std::string child = name;
            while (p.getNextTag(child.c_str())) {
            }
        }
    }
    /* Counted once the entry's children are consumed, whether or not its values loaded. */
    ++c.entries;
}

inline WalkCounts walkIndex(Ltfs_XmlParser& p, Ltfs_Logger* logger)
{
    WalkCounts c;
    unsigned version = 0;
    /* On a failed root check the counts come back zero with ok false. */
    if (!p.checkRoot("ltfsindex", &version, Ltfs_Utils::kLowestVersion, Ltfs_Utils::kHighestVersion))
        return c;
    while (p.getNextTag("ltfsindex")) {
        if (!std::strcmp(p.getTagName(), "entry")) {
            walkEntry(p, logger, c);
        } else {
            std::string child = p.getTagName();
            while (p.getNextTag(child.c_str())) {
            }
        }
    }
    c.ok = true;
    return c;
}

#endif
