/*
 * What the library's own code reads of an entry in place, without the
 * objects that the public accessors make.
 */
#ifndef LTFS_ENTRYACCESS_H
#define LTFS_ENTRYACCESS_H

#include "Ltfs_Attrs.h"
#include "zel/ltfs/Ltfs_Entry.h"

struct Ltfs_EntryAccess {
    /* The packed attributes (see Ltfs_Attrs.h). */
    static const unsigned char* attributes(const Ltfs_Entry& e) { return e.mAttrs; }
    /* The first attribute whose key holds "ltfs.hash.", as
     * getDigestAttribute finds it, in place. */
    static bool digest(const Ltfs_Entry& e, ltfsattr::Attr& out);
};

#endif
