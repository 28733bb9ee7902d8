#include "zel/ltfs/Ltfs_Dir.h"

#include <algorithm>
#include <memory>

#include "zel/ltfs/Ltfs_File.h"
#include "Ltfs_IndexXml.h"
#include "Ltfs_Names.h"
#include "zel/ltfs/Ltfs_XmlParser.h"
#include "zel/ltfs/Ltfs_XmlWriter.h"


namespace {
/* Directories below the one being read, in this thread. */
thread_local unsigned sReadDepth = 0;
}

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
    scratch.mByName.clear();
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
    for (Ltfs_Entry* e : mContents)
        delete e;
    mContents.clear();
    mByName.clear();
}

void Ltfs_Dir::mapName(Ltfs_Entry* entry)
{
    NameSlot& slot = mByName[ltfsname::nfcKey(entry->mName)];
    if (!slot.first) {
        slot.first = entry;
        return;
    }
    Ltfs_Entry* later = entry;
    if (entry->mSeq < slot.first->mSeq)
        std::swap(later, slot.first);
    slot.more.insert(std::lower_bound(slot.more.begin(), slot.more.end(), later->mSeq, seqLess),
                     later);
}

void Ltfs_Dir::unmapName(Ltfs_Entry* entry, const std::string& name)
{
    auto m = mByName.find(ltfsname::nfcKey(name));
    if (m == mByName.end())
        return;
    NameSlot& slot = m->second;
    if (slot.first == entry) {
        if (slot.more.empty()) {
            mByName.erase(m);
            return;
        }
        slot.first = slot.more.front();
        slot.more.erase(slot.more.begin());
        return;
    }
    auto it = std::find(slot.more.begin(), slot.more.end(), entry);
    if (it != slot.more.end())
        slot.more.erase(it);
}

void Ltfs_Dir::append(Ltfs_Entry* entry)
{
    entry->mParent = this;
    entry->mSeq = ++mNextSeq;
    mContents.push_back(entry);
    try {
        mapName(entry);
    } catch (...) {
        mContents.pop_back();
        throw;
    }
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
    unmapName(entry, entry->mName);
    return true;
}

void Ltfs_Dir::renamed(Ltfs_Entry* entry, const std::string& oldName)
{
    const std::string oldKey = ltfsname::nfcKey(oldName);
    auto m = mByName.find(oldKey);
    if (m == mByName.end() ||
        (m->second.first != entry &&
         std::find(m->second.more.begin(), m->second.more.end(), entry) == m->second.more.end()))
        return; /* not one of ours (a copy that only points here) */
    if (ltfsname::nfcKey(entry->mName) == oldKey)
        return; /* the same name in NFC: filed where it was */
    mapName(entry); /* may throw: then nothing has changed */
    unmapName(entry, oldName);
}

Ltfs_Entry* Ltfs_Dir::getEntry(unsigned position) const
{
    return position < mContents.size() ? mContents[position] : nullptr;
}

Ltfs_Entry* Ltfs_Dir::getEntry(const std::string& name) const
{
    auto m = mByName.find(ltfsname::nfcKey(name));
    if (m == mByName.end())
        return nullptr;
    const NameSlot& slot = m->second;
    if (slot.first->mName == name)
        return slot.first;
    for (Ltfs_Entry* e : slot.more)
        if (e->mName == name)
            return e;
    /* no entry of these very bytes: the first one a reader would take */
    return slot.first;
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

bool Ltfs_Dir::load(Ltfs_XmlParser* parser)
{
    return Ltfs_Entry::load(parser, "directory");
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
                /* Reading, writing and releasing a tree recurse once per
                 * level: a document from the medium may not nest deeper
                 * than the stack allows. */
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

void Ltfs_Dir::save(Ltfs_XmlWriter* writer) const
{
    if (!writer)
        return;
    LTFS_LOG(LOG_VERBOSE, "Saving...");
    writer->startElement("directory");
    Ltfs_Entry::save(writer);
    /* Every directory carries "contents", empty or not: readers of the
     * format require it. */
    writer->startElement("contents");
    for (const Ltfs_Entry* e : mContents)
        e->save(writer);
    writer->endElement();
    writer->endElement();
    LTFS_LOG(LOG_VERBOSE, "Done\n");
}
