/* TEMPORARY copy of the stat record until the file access header lands. */
#ifndef FAM_STAT_TMP_H
#define FAM_STAT_TMP_H
#include <stdint.h>
#pragma pack(push, 4)
/* Packed to 4-byte alignment: 64-bit fields and pointers may lie at offsets divisible only by 4,
   so the layout differs from the default one on 64-bit targets. */
typedef struct FamStat {
    uint32_t type;
    char* spareName1;
    char* name;
    char* spareName2;
    uint64_t rawSize;
    uint64_t size;
    uint64_t accessTime;
    uint64_t modificationTime;
    uint64_t creationTime;
    uint64_t device;
    uint64_t fileId;
    uint32_t linkCount;
    uint32_t encoding;
    uint32_t attributes;
    uint32_t spareWord;
    uint32_t extendedInfo;
    uint32_t mode;
    uint32_t uid;
    uint32_t gid;
    char* ownerName;
    char* groupName;
    uint32_t fsType;
    uint32_t remote;
    /* Overlapping alternatives sharing one storage area; the macro below reads it as a link
       target. */
    union {
        char* linkTarget;
        struct { uint32_t isMountPoint; char* volumeName; } dir;
        uint32_t deviceNumbers[2];
        uint32_t typeWord;
    } u;
} FamStat;
#pragma pack(pop)
#define famStatLinkTarget(st) ((st)->u.linkTarget)
#endif
