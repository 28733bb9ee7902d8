/*
 * Reads and writes LTFS file entries: their data extents, a symbolic link target and
 * alternate-stream extents, with extents allocated from ltfspool. Ltfs_File extends Ltfs_Entry and
 * owns its extents, the alternate list and the symlink through raw pointers, which clearExtents
 * and clearSymLink free. A file holds either extents or a symlink: addExtent and getExtentList
 * throw when a symlink is set, setSymLink throws when extents exist, and XML loading rejects files
 * that have both. Ltfs_Entry::load calls back into manageCustomTags for the file's own tags, and
 * the extents are sorted by file offset afterwards.
 */
#include "zel/ltfs/Ltfs_File.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "Ltfs_Attrs.h"
#include "Ltfs_IndexXml.h"
#include "Ltfs_Pool.h"
#include "zel/ltfs/Ltfs_TapePosition.h"
#include "zel/ltfs/Ltfs_XmlParser.h"
#include "zel/ltfs/Ltfs_XmlWriter.h"

/* ---- extents ---------------------------------------------------------- */

void* Ltfs_Extent::operator new(size_t size)
{
    // Extents come from the ltfspool allocator, and the nothrow form turns any exception into a
    // null result.
    return ltfspool::allocate(size);
}

void* Ltfs_Extent::operator new(size_t size, const std::nothrow_t&) noexcept
{
    try {
        return ltfspool::allocate(size);
    } catch (...) {
        return nullptr;
    }
}

void Ltfs_Extent::operator delete(void* block) noexcept
{
    // Blocks go back to the pool, so extents must be created with these operators.
    ltfspool::release(block);
}

void Ltfs_Extent::operator delete(void* block, const std::nothrow_t&) noexcept
{
    ltfspool::release(block);
}

// A non-ASCII partition marks a failure, but reading continues and the byte is still stored.
// Unknown children are skipped. parser is not checked for null here.
bool Ltfs_Extent::load(Ltfs_XmlParser* parser)
{
    LTFS_LOG(LOG_VERBOSE, "Loading ltfs_extent");
    bool ok = true;
    while (parser->getNextTag("extent")) {
        const std::string tag = parser->getTagName() ? parser->getTagName() : "";
        LTFS_LOG(LOG_VERBOSE, "Loading ltfs_extent current tag '%s'", tag.c_str());
        if (tag == "partition") {
            // The letter is written back as one byte: the first byte of a
            // non-ASCII text, alone, would make the next index document
            // unreadable. An empty partition reads as none, which is
            // written back empty.
            const std::string letter = ltfsxml::text(parser);
            if (!letter.empty() && static_cast<unsigned char>(letter[0]) >= 0x80) {
                LTFS_LOG(LOG_ERROR, "Invalid partition in 'extent'");
                ok = false;
            }
            mPartitionId = letter.empty() ? '\0' : letter[0];
        } else if (tag == "startblock")
            mStartBlock = ltfsxml::u64(parser);
        else if (tag == "byteoffset")
            mByteOffset = ltfsxml::u32(parser);
        else if (tag == "bytecount")
            mByteCount = ltfsxml::u64(parser);
        else if (tag == "fileoffset")
            mFileOffset = ltfsxml::u64(parser);
        else {
            LTFS_LOG(LOG_WARNING, "Unknown tag '%s' in 'extent', skipping...", tag.c_str());
            parser->skipElement();
        }
    }
    return ok;
}

void Ltfs_Extent::save(Ltfs_XmlWriter* writer) const
{
    writer->startElement("extent");
    // A NUL partition letter ends the text, as in a formatted copy.
    const char letter[2] = {mPartitionId, '\0'};
    // A NUL letter writes an empty partition element, matching how an empty one is read.
    writer->addTextElement("partition", letter, mPartitionId ? 1 : 0);
    writer->addNumberElement("startblock", mStartBlock);
    writer->addNumberElement("byteoffset", mByteOffset);
    writer->addNumberElement("bytecount", mByteCount);
    writer->addNumberElement("fileoffset", mFileOffset);
    writer->endElement();
}

// The block is the extent's start block, and the partition comes from its letter through
// setPartitionId.
Ltfs_TapePosition::Ltfs_TapePosition(const Ltfs_Extent* extent)
    : Ltfs_ILoggable(nullptr), mPartitionId(0), mPartition(0), mBlock(extent->mStartBlock)
{
    setPartitionId(extent->mPartitionId);
}

/* ---- links ------------------------------------------------------------ */

bool Ltfs_Symlink::load(Ltfs_XmlParser* parser)
{
    LTFS_LOG(LOG_VERBOSE, "Loading ltfs_symlink");
    return ltfsxml::name(parser, mTarget);
}

void Ltfs_Symlink::save(Ltfs_XmlWriter* writer) const
{
    writer->addNameElement("symlink", mTarget);
}

/* ---- files ------------------------------------------------------------ */

Ltfs_File::Ltfs_File(Ltfs_Logger* logger)
    : Ltfs_Entry(logger), mLength(0), mAltExtents(nullptr), mSymLink(nullptr)
{
}

// A constructor that throws does not run this class's destructor, so the extents and symlink
// copied so far are freed here before rethrowing.
Ltfs_File::Ltfs_File(const Ltfs_File* other)
    : Ltfs_Entry(static_cast<const Ltfs_Entry*>(other)), mLength(0), mAltExtents(nullptr),
      mSymLink(nullptr)
{
    if (other) {
        try {
            copyDataFrom(*other);
        } catch (...) {
            clearExtents();
            clearSymLink();
            throw;
        }
    }
}

Ltfs_File& Ltfs_File::operator=(const Ltfs_File& other)
{
    if (this != &other) {
        // The entry part is assigned first, then the old extents and symlink are freed before
        // copying, as copyDataFrom requires.
        Ltfs_Entry::operator=(other);
        clearExtents();
        clearSymLink();
        copyDataFrom(other);
    }
    return *this;
}

Ltfs_File::~Ltfs_File()
{
    clearExtents();
    clearSymLink();
}

// Requires that this object holds no extents, alternate list or symlink. A symlink is copied
// instead of the data extents, while alternate extents are copied in either case. Each extent is
// held by a unique_ptr until push_back succeeds, so a failed push_back does not leak it.
void Ltfs_File::copyDataFrom(const Ltfs_File& other)
{
    mLength = other.mLength;
    if (other.mSymLink) {
        mSymLink = new Ltfs_Symlink(other.mSymLink);
    } else {
        mExtents.reserve(other.mExtents.size());
        for (const Ltfs_Extent* e : other.mExtents) {
            std::unique_ptr<Ltfs_Extent> copy(new Ltfs_Extent(e));
            mExtents.push_back(copy.get());
            copy.release();
        }
    }
    if (other.mAltExtents && !other.mAltExtents->empty()) {
        mAltExtents = new std::vector<Ltfs_Extent*>;
        mAltExtents->reserve(other.mAltExtents->size());
        for (const Ltfs_Extent* e : *other.mAltExtents) {
            std::unique_ptr<Ltfs_Extent> copy(new Ltfs_Extent(e));
            mAltExtents->push_back(copy.get());
            copy.release();
        }
    }
}

// Returns null, after logging, when copying throws a std::exception.
Ltfs_Entry* Ltfs_File::clone() const
{
    try {
        return new Ltfs_File(this);
    } catch (const std::exception& e) {
        LTFS_LOG(LOG_ERROR, "Error while cloning Ltfs_File : '%s'", e.what());
        return nullptr;
    }
}

// Takes ownership of extent; a null extent is ignored, and code 9 is thrown for a symlink.
// addAltExtent makes no such check.
void Ltfs_File::addExtent(Ltfs_Extent* extent)
{
    if (!extent)
        return;
    if (mSymLink)
        throw Ltfs_Exception("Is a symbolic link", 9);
    mExtents.push_back(extent);
}

void Ltfs_File::addAltExtent(Ltfs_Extent* extent)
{
    if (!extent)
        return;
    if (!mAltExtents)
        mAltExtents = new std::vector<Ltfs_Extent*>;
    mAltExtents->push_back(extent);
}

const std::vector<Ltfs_Extent*>& Ltfs_File::getAltExtentList() const
{
    // Lets callers get a reference even when no alternate list was ever made.
    static const std::vector<Ltfs_Extent*> none;
    return mAltExtents ? *mAltExtents : none;
}

const std::vector<Ltfs_Extent*>& Ltfs_File::getExtentList() const
{
    if (mSymLink)
        throw Ltfs_Exception("Is a symbolic link", 9);
    return mExtents;
}

std::string Ltfs_File::getSymLink() const
{
    return getSymLinkRef();
}

const std::string& Ltfs_File::getSymLinkRef() const
{
    if (!mSymLink)
        throw Ltfs_Exception("Not a symbolic link", 9);
    return mSymLink->mTarget;
}

// The length becomes the target's byte count; for example, "../a" gives 4.
void Ltfs_File::setSymLink(const std::string& target)
{
    if (!mExtents.empty())
        throw Ltfs_Exception("Not a symbolic link", 9);
    if (!mSymLink) {
        mSymLink = new (std::nothrow) Ltfs_Symlink(getLogger());
        if (!mSymLink)
            throw Ltfs_Exception("Memory allocation error", 3);
    }
    mSymLink->mTarget = target;
    mLength = target.size();
}

// Frees every extent in both lists and the alternate list itself, which returns to null.
void Ltfs_File::clearExtents()
{
    for (Ltfs_Extent* e : mExtents)
        delete e;
    mExtents.clear();
    if (mAltExtents) {
        for (Ltfs_Extent* e : *mAltExtents)
            delete e;
        delete mAltExtents;
        mAltExtents = nullptr;
    }
}

void Ltfs_File::clearSymLink()
{
    delete mSymLink;
    mSymLink = nullptr;
}

void Ltfs_File::sortExtentList()
{
    // stable_sort keeps the document order of extents that share a file offset.
    std::stable_sort(mExtents.begin(), mExtents.end(),
                     [](const Ltfs_Extent* a, const Ltfs_Extent* b) {
                         return a->mFileOffset < b->mFileOffset;
                     });
}

// Earlier extents and any symlink are cleared first, so a reload does not append to them.
bool Ltfs_File::load(Ltfs_XmlParser* parser)
{
    clearExtents();
    clearSymLink();
    bool res = Ltfs_Entry::load(parser, "file");
    if (res)
        sortExtentList();
    return res;
}

bool Ltfs_File::load(const FamStat* stat)
{
    if (!stat || !Ltfs_Entry::load(stat))
        return false;
    mLength = stat->size;
    return true;
}

// The return values follow Ltfs_Entry::load: 1 for handled, -1 for failure and 0 for unknown.
signed char Ltfs_File::manageCustomTags(Ltfs_XmlParser* parser, const char* tag)
{
    LTFS_LOG(LOG_VERBOSE, "Loading ltfs_file custom tag '%s'", tag);
    const std::string name = tag;
    if (name == "length") {
        mLength = ltfsxml::u64(parser);
        return 1;
    }
    if (name == "extentinfo" || name == "alt_streams") {
        const bool alt = name == "alt_streams";
        // extentinfo after symlink is rejected here, and symlink after extentinfo is rejected
        // below; alt_streams is allowed with either.
        if (!alt && mSymLink) {
            LTFS_LOG(LOG_VERBOSE, "Error: Both 'symlink' and 'extentinfo' tags set on the file.");
            return -1;
        }
        if (alt && !mAltExtents)
            mAltExtents = new std::vector<Ltfs_Extent*>;
        std::vector<Ltfs_Extent*>& list = alt ? *mAltExtents : mExtents;
        // Repeated extentinfo elements append to the same list.
        while (parser->getNextTag(tag)) {
            const char* child = parser->getTagName();
            if (!child || std::strcmp(child, "extent") != 0) {
                /* Not an extent: step over it rather than misread it. */
                parser->skipElement();
                continue;
            }
            std::unique_ptr<Ltfs_Extent> e(new Ltfs_Extent(getLogger()));
            // On failure, the unique_ptr frees the partly read extent.
            if (!e->load(parser))
                return -1;
            list.push_back(e.get());
            e.release();
        }
        return 1;
    }
    if (name == "symlink") {
        if (!mExtents.empty()) {
            LTFS_LOG(LOG_VERBOSE, "Error: Both 'symlink' and 'extentinfo' tags set on the file.");
            return -1;
        }
        std::unique_ptr<Ltfs_Symlink> link(new Ltfs_Symlink(getLogger()));
        if (!link->load(parser))
            return -1;
        // A second symlink element replaces the first.
        clearSymLink();
        mSymLink = link.release();
        return 1;
    }
    return 0;
}

// Parses fam_attributes and fam_extendedInfo from the packed attributes back into stat. Bit 4 of
// mask is set only for fam_attributes, and the result is true even when neither key is found.
bool Ltfs_File::save(FamStat* stat, unsigned* mask) const
{
    if (!stat || !mask) {
        LTFS_LOG(LOG_ERROR, "Invalid params");
        return false;
    }
    ltfsattr::Cursor c(mAttrs);
    ltfsattr::Attr a;
    while (c.next(a)) {
        unsigned v = 0;
        // Values are followed by a NUL in their block.
        if (a.key == "fam_attributes") {
            if (sscanf(a.value.data(), "%u", &v) == 1) {
                stat->attributes = v;
                *mask |= 4;
            }
        } else if (a.key == "fam_extendedInfo") {
            if (sscanf(a.value.data(), "%u", &v) == 1)
                stat->extendedInfo = v;
        }
    }
    return true;
}

// Writes a file element holding the entry fields, the length, then either the symlink or
// extentinfo, then alt_streams.
void Ltfs_File::save(Ltfs_XmlWriter* writer) const
{
    if (!writer)
        return;
    LTFS_LOG(LOG_VERBOSE, "Saving file ... ");
    writer->startElement("file");
    Ltfs_Entry::save(writer);
    writer->addNumberElement("length", mLength);
    if (mSymLink) {
        mSymLink->save(writer);
    } else if (!mExtents.empty()) {
        writer->startElement("extentinfo");
        for (const Ltfs_Extent* e : mExtents)
            e->save(writer);
        writer->endElement();
    }
    if (mAltExtents && !mAltExtents->empty()) {
        writer->startElement("alt_streams");
        for (const Ltfs_Extent* e : *mAltExtents)
            e->save(writer);
        writer->endElement();
    }
    writer->endElement();
    LTFS_LOG(LOG_VERBOSE, "Done\n");
}
