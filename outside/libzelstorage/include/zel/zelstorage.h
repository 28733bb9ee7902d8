/*
 * Settings and call counts of the test storage plug-in (libzelstorage),
 * handed through the two words of the storage description that the
 * multiplexer never reads: userWord1 -> ZelStorageSettings, userWord2 ->
 * ZelStorageCounts (either may be none).
 */
#ifndef ZEL_ZELSTORAGE_H
#define ZEL_ZELSTORAGE_H

#include <stdint.h>

typedef struct ZelStorageSettings {
    const char* root;       /* objects live under it ("" or none: as named) */
    uint32_t notReadyCount; /* waitObjectReadyCb answers 18 this many times */
    uint32_t noPathCount;   /* writeDataCb answers 22 this many times */
} ZelStorageSettings;

/* Calls per entry point, in the table's slot order; the two variants of
 * slots 3 and 7 count in their slot. */
enum {
    ZELSTORAGE_INIT, ZELSTORAGE_CLOSE, ZELSTORAGE_CREATE, ZELSTORAGE_DELETE, ZELSTORAGE_STAT,
    ZELSTORAGE_FREE_STAT, ZELSTORAGE_GET_HANDLE, ZELSTORAGE_READ, ZELSTORAGE_WRITE,
    ZELSTORAGE_RELEASE_HANDLE, ZELSTORAGE_SET_METADATA, ZELSTORAGE_GET_ALT, ZELSTORAGE_SET_ALT,
    ZELSTORAGE_RELEASE_ALT, ZELSTORAGE_SET_ZONE, ZELSTORAGE_OBJ_TYPE, ZELSTORAGE_CALC_ID,
    ZELSTORAGE_PREFETCH, ZELSTORAGE_WAIT_READY, ZELSTORAGE_SET_STATUS, ZELSTORAGE_LIST_DIR,
    ZELSTORAGE_LIST_INSTANCES, ZELSTORAGE_MAKE_DIR, ZELSTORAGE_UNLINK_DIR, ZELSTORAGE_RETENTION,
    ZELSTORAGE_SLOTS
};

typedef struct ZelStorageCounts {
    uint32_t calls[ZELSTORAGE_SLOTS];
    uint32_t lastStatus; /* the last status given to setObjectStatusCb */
} ZelStorageCounts;

#endif
