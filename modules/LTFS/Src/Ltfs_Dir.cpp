#include "zel/ltfs/Ltfs_Dir.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <typeinfo>
#include <unordered_map>

#include "zel/ltfs/Ltfs_File.h"
#include "Ltfs_IndexXml.h"
#include "Ltfs_Names.h"
#include "zel/ltfs/Ltfs_XmlParser.h"
#include "zel/ltfs/Ltfs_XmlWriter.h"

namespace {
/* Directories below the one being read by a call of manageCustomTags, in
 * this thread (a reading of a whole tree counts its own levels). */
thread_local unsigned sReadDepth = 0;

/* Up to this many entries a lookup by name scans the directory: most
 * directories are small, and need no table then. */
constexpr size_t kScanned = 16;

uint32_t hashOf(std::string_view key)
{
    const size_t h = std::hash<std::string_view>{}(key);
    return static_cast<uint32_t>(h ^ (static_cast<uint64_t>(h) >> 32));
}
} // namespace

/* The entries by name. Entries are filed by the NFC form of their names;
 * for most names that is the name itself, and the few others keep their
 * form here. The table (open addressing, linear probing) holds each entry
 * once with the hash of its form; entries of one form are told apart by
 * their position stamps. */
struct Ltfs_Dir::Names {
    std::unordered_map<const Ltfs_Entry*, std::string> apart;
    std::unique_ptr<Ltfs_Entry*[]> slots;
    std::unique_ptr<uint32_t[]> hashes;
    size_t mask = 0; /* slots - 1; 0 without a table */
    size_t used = 0;

    std::string_view keyOf(const Ltfs_Entry* e) const
    {
        if (e->mKeyApart) {
            auto it = apart.find(e);
            if (it != apart.end())
                return it->second;
        }
        return e->mName;
    }

    void place(Ltfs_Entry* e, uint32_t h)
    {
        size_t i = h & mask;
        while (slots[i])
            i = (i + 1) & mask;
        slots[i] = e;
        hashes[i] = h;
        ++used;
    }

    /* A table of `size` slots (a power of two) with every entry of
     * `entries` in it. */
    void rebuild(size_t size, const std::vector<Ltfs_Entry*>& entries)
    {
        std::unique_ptr<Ltfs_Entry*[]> s(new Ltfs_Entry*[size]());
        std::unique_ptr<uint32_t[]> h(new uint32_t[size]);
        slots.swap(s);
        hashes.swap(h);
        const size_t oldSize = mask ? mask + 1 : 0;
        mask = size - 1;
        used = 0;
        if (oldSize) {
            // Grown: the entries move with the hashes the table kept, their
            // names left untouched.
            for (size_t i = 0; i < oldSize; ++i)
                if (s[i])
                    place(s[i], h[i]);
            return;
        }
        for (Ltfs_Entry* e : entries)
            place(e, hashOf(keyOf(e)));
    }

    /* Room for one more entry, the table made or grown when needed (it
     * holds at most 70 % of its slots). */
    void reserveOne(const std::vector<Ltfs_Entry*>& entries, size_t count)
    {
        if (mask && (used + 1) * 10 <= (mask + 1) * 7)
            return;
        if (!mask && count <= kScanned)
            return;
        size_t size = 32;
        while ((count + 1) * 10 > size * 7)
            size *= 2;
        rebuild(size, entries);
    }

    void remove(const Ltfs_Entry* e, uint32_t h)
    {
        size_t i = h & mask;
        while (slots[i] && slots[i] != e)
            i = (i + 1) & mask;
        if (!slots[i])
            return;
        // The entries after it in its run move back where their probe
        // would find them.
        size_t j = i;
        for (;;) {
            j = (j + 1) & mask;
            if (!slots[j])
                break;
            const size_t home = hashes[j] & mask;
            const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
            if (!stays) {
                slots[i] = slots[j];
                hashes[i] = hashes[j];
                i = j;
            }
        }
        slots[i] = nullptr;
        --used;
    }
};

Ltfs_Dir::Ltfs_Dir(Ltfs_Logger* logger)
    : Ltfs_Entry(logger), mFileCount(0), mDirCount(0), mTotalSize(0)
{
    mFileUID = 1;
}

Ltfs_Dir::Ltfs_Dir(const Ltfs_Dir* other)
    : Ltfs_Entry(static_cast<const Ltfs_Entry*>(other)), mFileCount(0), mDirCount(0),
      mTotalSize(0)
{
    if (!other)
        return;
    cloneContentsFrom(*other);
    mFileCount = other->mFileCount;
    mDirCount = other->mDirCount;
    mTotalSize = other->mTotalSize;
}

Ltfs_Dir& Ltfs_Dir::operator=(const Ltfs_Dir& other)
{
    if (this == &other)
        return *this;
    /* Clone into a scratch directory first so that a failure leaves us whole. */
    Ltfs_Dir scratch(getLogger());
    scratch.cloneContentsFrom(other);
    Ltfs_Entry::operator=(other);
    clearContents();
    mContents.reserve(scratch.mContents.size());
    for (Ltfs_Entry*& e : scratch.mContents) {
        Ltfs_Entry* moved = e;
        e = nullptr; /* ours from here on */
        try {
            append(moved);
        } catch (...) {
            delete moved;
            throw;
        }
    }
    scratch.mContents.clear();
    return *this;
}

Ltfs_Dir::~Ltfs_Dir()
{
    clearContents();
}

void Ltfs_Dir::cloneContentsFrom(const Ltfs_Dir& other)
{
    mContents.reserve(other.mContents.size());
    for (const Ltfs_Entry* e : other.mContents) {
        Ltfs_Entry* copy = e->clone();
        if (!copy) {
            clearContents();
            throw Ltfs_Exception("Could not clone a directory entry", 3);
        }
        try {
            append(copy);
        } catch (...) {
            delete copy;
            clearContents();
            throw;
        }
    }
}

Ltfs_Entry* Ltfs_Dir::clone() const
{
    try {
        return new Ltfs_Dir(this);
    } catch (const std::exception& e) {
        LTFS_LOG(LOG_ERROR, "Error while cloning Ltfs_Dir : '%s'", e.what());
        return nullptr;
    }
}

void Ltfs_Dir::clearContents()
{
    // The tree below goes leaf by leaf, with no call per level: the walk
    // goes down through the last entry of each directory and back up
    // through parent links that it sets itself on the way down.
    Ltfs_Dir* d = this;
    for (;;) {
        if (!d->mContents.empty()) {
            Ltfs_Entry* last = d->mContents.back();
            Ltfs_Dir* sub = last->type() == DIRECTORY ? dynamic_cast<Ltfs_Dir*>(last) : nullptr;
            if (sub && !sub->mContents.empty()) {
                sub->mParent = d;
                d = sub;
                continue;
            }
            d->mContents.pop_back();
            delete last;
            continue;
        }
        if (d == this)
            break;
        Ltfs_Dir* up = d->mParent;
        up->mContents.pop_back();
        delete d;
        d = up;
    }
    delete mNames;
    mNames = nullptr;
}

void Ltfs_Dir::append(Ltfs_Entry* entry)
{
    entry->mParent = this;
    entry->mSeq = ++mNextSeq;
    std::string spill;
    const std::string_view key = ltfsname::nfcView(entry->mName, spill);
    const bool apart = key != entry->mName;
    // Everything that can fail comes first; the entry is filed after.
    std::unique_ptr<Names> made;
    if (!mNames && (apart || mContents.size() > kScanned))
        made.reset(new Names);
    Names* names = mNames ? mNames : made.get();
    if (apart)
        names->apart.emplace(entry, std::string(key));
    try {
        if (names)
            names->reserveOne(mContents, mContents.size());
        mContents.push_back(entry);
    } catch (...) {
        if (apart)
            names->apart.erase(entry);
        throw;
    }
    entry->mKeyApart = apart;
    if (made)
        mNames = made.release();
    if (names && names->mask)
        names->place(entry, hashOf(key));
}

bool Ltfs_Dir::addContent(Ltfs_Entry* entry)
{
    if (!entry || (mReadOnly && mLoadComplete))
        return false;
    append(entry);
    return true;
}

bool Ltfs_Dir::removeContent(Ltfs_Entry* entry)
{
    if (!entry || (mReadOnly && mLoadComplete))
        return false;
    auto it = std::lower_bound(mContents.begin(), mContents.end(), entry->mSeq, seqLess);
    if (it == mContents.end() || *it != entry)
        return false;
    mContents.erase(it);
    if (mNames) {
        if (mNames->mask)
            mNames->remove(entry, hashOf(mNames->keyOf(entry)));
        mNames->apart.erase(entry);
    }
    entry->mKeyApart = false;
    return true;
}

void Ltfs_Dir::renamed(Ltfs_Entry* entry, const std::string& oldName)
{
    auto it = std::lower_bound(mContents.begin(), mContents.end(), entry->mSeq, seqLess);
    if (it == mContents.end() || *it != entry)
        return; /* not one of ours (a copy that only points here) */
    std::string_view oldKey = oldName;
    if (mNames && entry->mKeyApart) {
        auto f = mNames->apart.find(entry);
        if (f != mNames->apart.end())
            oldKey = f->second;
    }
    const uint32_t oldHash = hashOf(oldKey);
    std::string spill;
    const std::string_view key = ltfsname::nfcView(entry->mName, spill);
    const bool apart = key != entry->mName;
    if (apart) {
        // May fail: then nothing has changed.
        std::unique_ptr<Names> made;
        if (!mNames)
            made.reset(new Names);
        Names* names = mNames ? mNames : made.get();
        std::string form(key);
        names->apart[entry].swap(form);
        if (made)
            mNames = made.release();
    } else if (mNames) {
        mNames->apart.erase(entry);
    }
    entry->mKeyApart = apart;
    if (mNames && mNames->mask) {
        mNames->remove(entry, oldHash);
        mNames->place(entry, hashOf(key));
    }
}

Ltfs_Entry* Ltfs_Dir::getEntry(unsigned position) const
{
    return position < mContents.size() ? mContents[position] : nullptr;
}

Ltfs_Entry* Ltfs_Dir::getEntry(const std::string& name) const
{
    std::string spill;
    const std::string_view key = ltfsname::nfcView(name, spill);
    /* The first entry of these very bytes, else the first of this form
     * (the one a reader takes): first in contents order. */
    Ltfs_Entry* exact = nullptr;
    Ltfs_Entry* equal = nullptr;
    auto consider = [&](Ltfs_Entry* e) {
        if (e->mName == name) {
            if (!exact || e->mSeq < exact->mSeq)
                exact = e;
        } else if (!equal || e->mSeq < equal->mSeq) {
            equal = e;
        }
    };
    if (mNames && mNames->mask) {
        const uint32_t h = hashOf(key);
        for (size_t i = h & mNames->mask; mNames->slots[i]; i = (i + 1) & mNames->mask)
            if (mNames->hashes[i] == h && mNames->keyOf(mNames->slots[i]) == key)
                consider(mNames->slots[i]);
    } else {
        for (Ltfs_Entry* e : mContents) {
            const std::string_view form = mNames ? mNames->keyOf(e) : std::string_view(e->mName);
            if (form == key)
                consider(e);
            if (exact)
                break;
        }
    }
    return exact ? exact : equal;
}

void Ltfs_Dir::getStatistics(uint64_t* files, uint64_t* dirs, uint64_t* bytes) const
{
    if (files)
        *files = mFileCount;
    if (dirs)
        *dirs = mDirCount;
    if (bytes)
        *bytes = mTotalSize;
}

/* ---- reading ------------------------------------------------------------ */

bool Ltfs_Dir::load(Ltfs_XmlParser* parser)
{
    return loadTree(parser);
}

signed char Ltfs_Dir::manageCustomTags(Ltfs_XmlParser* parser, const char* tag)
{
    if (!parser || !tag)
        return -1;
    LTFS_LOG(LOG_VERBOSE, "Custom tag '%s'", tag);
    if (std::string(tag) != "contents")
        return 0;
    mFileCount = mDirCount = mTotalSize = 0;
    while (parser->getNextTag("contents")) {
        const std::string child = parser->getTagName() ? parser->getTagName() : "";
        Ltfs_Entry* made = nullptr;
        try {
            if (child == "directory") {
                if (sReadDepth >= kMaxReadDepth) {
                    LTFS_LOG(LOG_ERROR, "Directory tree deeper than %u levels", kMaxReadDepth);
                    return -1;
                }
                Ltfs_Dir* d = new Ltfs_Dir(getLogger());
                made = d;
                bool ok;
                sReadDepth++;
                try {
                    ok = d->load(parser);
                } catch (...) {
                    sReadDepth--;
                    throw;
                }
                sReadDepth--;
                if (!ok) {
                    LTFS_LOG(LOG_ERROR, "Error while parsing XML SubDir tag");
                    delete d;
                    return -1;
                }
                append(d);
                made = nullptr;
                mDirCount += d->mDirCount + 1;
                mFileCount += d->mFileCount;
                mTotalSize += d->mTotalSize;
            } else if (child == "file") {
                Ltfs_File* f = new Ltfs_File(getLogger());
                made = f;
                if (!f->load(parser)) {
                    LTFS_LOG(LOG_ERROR, "Error while parsing XML File tag");
                    delete f;
                    return -1;
                }
                append(f);
                made = nullptr;
                mFileCount += 1;
                mTotalSize += f->getLength();
            } else {
                LTFS_LOG(LOG_WARNING, "Unknown XML tag in Directory Contents : '%s', skipping...",
                          child.c_str());
                parser->skipElement();
            }
        } catch (const std::exception& e) {
            LTFS_LOG(LOG_ERROR, "Something bad happened : '%s'", e.what());
            delete made;
            return -1;
        }
    }
    return 1;
}

bool Ltfs_Dir::loadTree(Ltfs_XmlParser* parser)
{
    // The element of each directory is read as Ltfs_Entry::load reads it,
    // its "contents" as manageCustomTags reads them; a directory met there
    // is read by this same loop, one level further down the list of open
    // directories, and what happens to it (its end, its failure, an
    // exception while reading it) comes back to the one holding it.
    if (!parser)
        return false;
    struct Open {
        Ltfs_Dir* dir;
        bool inContents;
        bool res;
    };
    std::vector<Open> open;
    const unsigned base = sReadDepth;
    auto begin = [&](Ltfs_Dir* d) {
        open.push_back({d, false, true});
        d->mLoadComplete = false;
        LTFS_LOG_TO(d->mLogger, LOG_VERBOSE, "Loading '%s'...", "directory");
    };
    /* The directory holding the last one stops reading with a failure. */
    auto fail = [&](Open& holder) {
        holder.res = false;
        holder.inContents = false;
    };
    begin(this);
    for (;;) {
        Open& top = open.back();
        Ltfs_Dir* d = top.dir;
        try {
            if (!top.inContents) {
                if (top.res && parser->getNextTag("directory")) {
                    const char* name = parser->getTagName();
                    if (d->loadCommonChild(parser, name, top.res))
                        continue;
                    const std::string child = name;
                    if (child == "contents") {
                        LTFS_LOG_TO(d->mLogger, LOG_VERBOSE, "Custom tag '%s'", "contents");
                        d->mFileCount = d->mDirCount = d->mTotalSize = 0;
                        top.inContents = true;
                        continue;
                    }
                    const signed char r = d->manageCustomTags(parser, child.c_str());
                    if (r == 0)
                        d->keepUnknown(parser, "directory", child.c_str());
                    else if (r < 0)
                        top.res = false;
                    continue;
                }
                // The directory's element ends here.
                const bool ok = top.res;
                LTFS_LOG_TO(d->mLogger, LOG_VERBOSE, ok ? " done" : " failed\n");
                d->mLoadComplete = true;
                open.pop_back();
                if (open.empty())
                    return ok;
                Open& holder = open.back();
                Ltfs_Dir* h = holder.dir;
                if (!ok) {
                    LTFS_LOG_TO(h->mLogger, LOG_ERROR, "Error while parsing XML SubDir tag");
                    delete d;
                    fail(holder);
                    continue;
                }
                try {
                    h->append(d);
                } catch (const std::exception& e) {
                    LTFS_LOG_TO(h->mLogger, LOG_ERROR, "Something bad happened : '%s'", e.what());
                    delete d;
                    fail(holder);
                    continue;
                }
                h->mDirCount += d->mDirCount + 1;
                h->mFileCount += d->mFileCount;
                h->mTotalSize += d->mTotalSize;
                continue;
            }
            if (!parser->getNextTag("contents")) {
                top.inContents = false;
                continue;
            }
        } catch (const std::exception& e) {
            // Thrown while reading the directory's own element: the
            // directory holding it (or the caller) takes it.
            if (open.size() == 1)
                throw;
            open.pop_back();
            Open& holder = open.back();
            LTFS_LOG_TO(holder.dir->mLogger, LOG_ERROR, "Something bad happened : '%s'", e.what());
            delete d;
            fail(holder);
            continue;
        } catch (...) {
            while (open.size() > 1) {
                delete open.back().dir;
                open.pop_back();
            }
            throw;
        }
        // One entry of the contents.
        Ltfs_Entry* made = nullptr;
        try {
            const char* name = parser->getTagName();
            if (std::strcmp(name, "directory") == 0) {
                if (base + open.size() - 1 >= kMaxReadDepth) {
                    LTFS_LOG_TO(d->mLogger, LOG_ERROR, "Directory tree deeper than %u levels",
                                kMaxReadDepth);
                    fail(top);
                    continue;
                }
                Ltfs_Dir* sub = new Ltfs_Dir(d->getLogger());
                made = sub;
                begin(sub);
                made = nullptr;
            } else if (std::strcmp(name, "file") == 0) {
                Ltfs_File* f = new Ltfs_File(d->getLogger());
                made = f;
                if (!f->load(parser)) {
                    LTFS_LOG_TO(d->mLogger, LOG_ERROR, "Error while parsing XML File tag");
                    delete f;
                    made = nullptr;
                    fail(top);
                    continue;
                }
                d->append(f);
                made = nullptr;
                d->mFileCount += 1;
                d->mTotalSize += f->getLength();
            } else {
                LTFS_LOG_TO(d->mLogger, LOG_WARNING,
                            "Unknown XML tag in Directory Contents : '%s', skipping...", name);
                parser->skipElement();
            }
        } catch (const std::exception& e) {
            LTFS_LOG_TO(d->mLogger, LOG_ERROR, "Something bad happened : '%s'", e.what());
            delete made;
            fail(top);
        } catch (...) {
            delete made;
            while (open.size() > 1) {
                delete open.back().dir;
                open.pop_back();
            }
            throw;
        }
    }
}

/* ---- writing ------------------------------------------------------------ */

void Ltfs_Dir::save(Ltfs_XmlWriter* writer) const
{
    if (!writer)
        return;
    saveTree(writer);
}

void Ltfs_Dir::saveTree(Ltfs_XmlWriter* writer) const
{
    // Each directory as this class writes it; the directories below are
    // written by this same loop through a list of the open ones, other
    // kinds of entries by their own save.
    struct Open {
        const Ltfs_Dir* dir;
        size_t next;
    };
    auto start = [writer](const Ltfs_Dir* d) {
        LTFS_LOG_TO(d->mLogger, LOG_VERBOSE, "Saving...");
        writer->startElement("directory");
        d->Ltfs_Entry::save(writer);
        /* Every directory carries "contents", empty or not: readers of the
         * format require it. */
        writer->startElement("contents");
    };
    std::vector<Open> open;
    open.push_back({this, 0});
    start(this);
    while (!open.empty()) {
        Open& top = open.back();
        if (top.next < top.dir->mContents.size()) {
            const Ltfs_Entry* e = top.dir->mContents[top.next++];
            if (typeid(*e) == typeid(Ltfs_Dir)) {
                const Ltfs_Dir* sub = static_cast<const Ltfs_Dir*>(e);
                open.push_back({sub, 0});
                start(sub);
            } else {
                e->save(writer);
            }
            continue;
        }
        writer->endElement();
        writer->endElement();
        LTFS_LOG_TO(top.dir->mLogger, LOG_VERBOSE, "Done\n");
        open.pop_back();
    }
}
