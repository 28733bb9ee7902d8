/*
 * Holds an LTFS index in memory, a directory tree rooted at mRoot plus volume-wide fields such as
 * creator, volume uuid, generation number, tape locations, placement policy and the highest file
 * uid, and reads or writes it as ltfsindex XML. Reading goes through loadFrom, which builds a
 * parser, and loadWith, which walks the top-level tags, flags each required and optional one,
 * keeps unknown ones as raw XML and then raises the highest uid to cover the whole tree. Writing
 * goes through saveGuarded, which turns exceptions into false, and saveWith, which emits the
 * fields in a fixed order, then the tree, then the kept unknown tags. setPosition moves the
 * current location into the previous one, so the two locations advance as a pair.
 */
#include "zel/ltfs/Ltfs_Index.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <ctime>
#include <memory>
#include <new>

#include "Ltfs_IndexXml.h"
#include "zel/ltfs/Ltfs_Utils.h"

static const char* const kCreator = "ZEL LTFS 0.1 - windows - zel_ltfs";

// Delegates with mode 2 and no data placement policy.
Ltfs_Index::Ltfs_Index(Ltfs_Logger* logger) : Ltfs_Index(logger, 2, nullptr) {}

// Allocates the root directory, which the destructor deletes; the current directory starts at the
// root and the highest file uid at 1, so the first uid handed out is 2.
Ltfs_Index::Ltfs_Index(Ltfs_Logger* logger, unsigned mode, LtfsDataPlacementPolicy* policy)
    : Ltfs_ILoggable(logger), mIndexModified(false), mDataModified(false), mCreator(kCreator),
      mGenerationNumber(1), mUpdateTime(logger), mLocation(logger), mPreviousLocation(logger),
      mAllowPolicyUpdate(true), mPolicy(logger, policy), mHighestFileUID(1),
      mRoot(new Ltfs_Dir(logger)), mCurrentDir(mRoot), mMode(mode), mEntryBuf(nullptr),
      mEntryBufSize(0), mVolumeLockState("unlocked")
{
}

Ltfs_Index& Ltfs_Index::operator=(const Ltfs_Index& other)
{
    if (this == &other)
        return *this;
    *mRoot = *other.mRoot;
    setLogger(other.getLogger());
    mCreator = other.mCreator;
    mComment = other.mComment;
    mVolumeUUID = other.mVolumeUUID;
    mGenerationNumber = other.mGenerationNumber;
    mUpdateTime = other.mUpdateTime;
    mLocation = other.mLocation;
    mPreviousLocation = other.mPreviousLocation;
    mAllowPolicyUpdate = other.mAllowPolicyUpdate;
    mPolicy = other.mPolicy;
    mHighestFileUID = other.mHighestFileUID;
    // other's current directory points into other's tree, so the copy's current directory goes
    // back to its own root.
    mCurrentDir = mRoot;
    mUnknownTags = other.mUnknownTags;
    return *this;
}

Ltfs_Index::~Ltfs_Index()
{
    delete mRoot;
    free(mEntryBuf);
}

void Ltfs_Index::updateGeneration()
{
    // Advances the generation by one and stamps the update time with the current time; the
    // locations are left to setPosition.
    mGenerationNumber++;
    mUpdateTime.setCurrentTime();
}

// Captures the four fields a new generation changes, so setGenerationState can put them back
// exactly as they were.
Ltfs_Index::GenerationState Ltfs_Index::getGenerationState() const
{
    return GenerationState{mGenerationNumber, mUpdateTime, mLocation, mPreviousLocation};
}

void Ltfs_Index::setGenerationState(const GenerationState& state)
{
    mGenerationNumber = state.number;
    mUpdateTime = state.updateTime;
    mLocation = state.location;
    mPreviousLocation = state.previousLocation;
}

void Ltfs_Index::setPosition(const Ltfs_TapePosition& pos)
{
    // The current location becomes the previous one before it is replaced; calling this twice with
    // the same position leaves both locations equal.
    mPreviousLocation = mLocation;
    mLocation = pos;
}

void Ltfs_Index::setDataPlacementPolicy(LtfsDataPlacementPolicy* policy)
{
    mPolicy.update(policy);
}

void Ltfs_Index::setMediaPoolUUID(const std::string& uuid)
{
    // Kept as extended attributes of the root directory, so they are saved and loaded with the
    // tree rather than as index fields.
    mRoot->setAttributeText("ltfs.mediaPool.uuid", uuid);
}

void Ltfs_Index::setMediaPoolName(const std::string& name)
{
    mRoot->setAttributeText("ltfs.mediaPool.name", name);
}

std::string Ltfs_Index::getMediaPoolUUID() const
{
    return mRoot->getAttribute("ltfs.mediaPool.uuid");
}

std::string Ltfs_Index::getMediaPoolName() const
{
    return mRoot->getAttribute("ltfs.mediaPool.name");
}

Ltfs_Entry* Ltfs_Index::getEntry(unsigned position)
{
    // The position indexes the current directory's entries, not the root's; a null current
    // directory gives null.
    return mCurrentDir ? mCurrentDir->getEntry(position) : nullptr;
}

void Ltfs_Index::getStatistics(uint64_t* files, uint64_t* dirs, uint64_t* bytes) const
{
    mRoot->getStatistics(files, dirs, bytes);
}

// The index takes the buffer over: the destructor releases it with free(), so it must come from
// malloc or a related allocator.
void Ltfs_Index::setEntryBuf(void* buf, uint64_t size)
{
    mEntryBuf = static_cast<uint8_t*>(buf);
    mEntryBufSize = size;
}

void* Ltfs_Index::getEntryBuf(uint64_t* size) const
{
    // A null size pointer is allowed; only the buffer is returned then.
    if (size)
        *size = mEntryBufSize;
    return mEntryBuf;
}

int Ltfs_Index::getUtcOffset()
{
    /* The local time of 1970-01-02 00:00:00 UTC, in whole hours. */
    struct tm lt;
    // One day past the epoch, so any offset under a day keeps the local day of month at 1 or 2,
    // and that day tells the sign.
    const time_t at = 86400;
    if (!localtime_r(&at, &lt))
        return 0;
    // Example: at UTC-5 the local time is 19:00 on day 1, giving 19 - 24 = -5; at UTC+2 it is
    // 02:00 on day 2, giving 2. Minutes are dropped, so UTC+5:30 gives 5.
    return lt.tm_mday < 2 ? lt.tm_hour - 24 : lt.tm_hour;
}

void Ltfs_Index::getLtfsVersion(unsigned* number, const char** text)
{
    Ltfs_Utils::getLtfsVersion(number, text);
}

/* ---- reading ------------------------------------------------------------ */

bool Ltfs_Index::load(xmlParserInputBufferPtr input)
{
    // Parser construction is deferred to loadFrom, so a throwing parser constructor is logged and
    // reported as false.
    return loadFrom([&] { return new Ltfs_XmlParser(getLogger(), input); });
}

bool Ltfs_Index::load(const char* buffer, unsigned size)
{
    return loadFrom([&] { return new Ltfs_XmlParser(getLogger(), buffer, size); });
}

bool Ltfs_Index::loadFrom(const std::function<Ltfs_XmlParser*()>& makeParser)
{
    LTFS_LOG(LOG_VERBOSE, "Loading index ... ");
    std::unique_ptr<Ltfs_XmlParser> parser;
    try {
        // The unique_ptr destroys the parser when loadWith returns, whether it succeeded or not.
        parser.reset(makeParser());
    } catch (const std::exception& e) {
        LTFS_LOG(LOG_ERROR, "Something bad happened : '%s'", e.what());
        return false;
    }
    return loadWith(parser.get());
}

namespace {
// Tags the index requires exactly once; R_COUNT sizes the seen-flags and the final missing-tag
// check, whose log prints the enumerator's number.
enum Required {
    R_CREATOR,
    R_VOLUMEUUID,
    R_GENERATION,
    R_UPDATETIME,
    R_LOCATION,
    R_ALLOWPOLICY,
    R_HIGHESTUID,
    R_DIRECTORY,
    R_COUNT
};
// Tags allowed at most once; an absent one keeps the value the constructor gave.
enum Optional { O_COMMENT, O_PREVLOCATION, O_POLICY, O_LOCKSTATE, O_COUNT };
}

bool Ltfs_Index::loadWith(Ltfs_XmlParser* parser)
{
    unsigned docVersion = 0;
    try {
        // Accepts only an ltfsindex root whose version lies between 10000 and 29999, and reports
        // the version found.
        if (!parser->checkRoot("ltfsindex", &docVersion, 10000, 29999)) {
            LTFS_LOG(LOG_ERROR, "Parser failed to initialize !");
            return false;
        }
    } catch (const std::exception& e) {
        LTFS_LOG(LOG_ERROR, "Something bad happened : '%s'", e.what());
        return false;
    }

    unsigned libVersion = 0;
    const char* libText = nullptr;
    getLtfsVersion(&libVersion, &libText);
    // Only differences above the last two digits count as newer: with a library version of 20400,
    // a document of 20405 passes silently while 20500 warns. In either case loading goes on.
    if (docVersion < libVersion)
        LTFS_LOG(LOG_WARNING,
                  "Index read from tape use an old version of the LTFS format. If the tape is "
                  "modified, the index will be upgraded to version '%s'",
                  libText);
    else if (docVersion / 100 > libVersion / 100)
        LTFS_LOG(LOG_WARNING,
                  "Index read from tape use a newer version of the LTFS format. Not all "
                  "functionality may be available. If the tape is modified, the index will be "
                  "downgraded to version '%s'",
                  libText);

    // res turns false when a nested load fails, which ends the loop before the next tag is read.
    bool seenReq[R_COUNT] = {};
    bool seenOpt[O_COUNT] = {};
    bool res = true;
    try {
        while (res && parser->getNextTag("ltfsindex")) {
            // A null tag name becomes an empty string, which matches no known tag and is kept as
            // unknown.
            const std::string tag = parser->getTagName() ? parser->getTagName() : "";
            int req = -1, opt = -1;
            if (tag == "creator") req = R_CREATOR;
            else if (tag == "volumeuuid") req = R_VOLUMEUUID;
            else if (tag == "generationnumber") req = R_GENERATION;
            else if (tag == "updatetime") req = R_UPDATETIME;
            else if (tag == "location") req = R_LOCATION;
            else if (tag == "allowpolicyupdate") req = R_ALLOWPOLICY;
            else if (tag == "highestfileuid") req = R_HIGHESTUID;
            else if (tag == "directory") req = R_DIRECTORY;
            else if (tag == "comment") opt = O_COMMENT;
            else if (tag == "previousgenerationlocation") opt = O_PREVLOCATION;
            else if (tag == "dataplacementpolicy") opt = O_POLICY;
            else if (tag == "volumelockstate") opt = O_LOCKSTATE;

            // A duplicate ends the loop at once, so no later tags are read; the required-tag check
            // below still runs.
            if (req >= 0) {
                if (seenReq[req]) {
                    LTFS_LOG(LOG_ERROR, "Duplicated required tag found");
                    break;
                }
                seenReq[req] = true;
            } else if (opt >= 0) {
                if (seenOpt[opt]) {
                    LTFS_LOG(LOG_ERROR, "Duplicated optional tag found");
                    break;
                }
                seenOpt[opt] = true;
            }

            // A matched case uses continue to move to the next tag; break only leaves the switch,
            // so a tag that is neither required nor optional falls through to the unknown-tag
            // handling.
            switch (req) {
            case R_CREATOR: mCreator = ltfsxml::text(parser); continue;
            case R_VOLUMEUUID: mVolumeUUID = ltfsxml::text(parser); continue;
            case R_GENERATION: mGenerationNumber = ltfsxml::u32(parser); continue;
            case R_UPDATETIME: res = mUpdateTime.load(parser); continue;
            case R_LOCATION: res = mLocation.load(parser); continue;
            case R_ALLOWPOLICY: mAllowPolicyUpdate = ltfsxml::boolean(parser); continue;
            case R_HIGHESTUID: {
                // The highest uid is only raised here, never lowered below the value already held.
                unsigned v = ltfsxml::u32(parser);
                if (v > mHighestFileUID)
                    mHighestFileUID = v;
                continue;
            }
            case R_DIRECTORY: res = mRoot->load(parser); continue;
            default: break;
            }
            switch (opt) {
            case O_COMMENT: mComment = ltfsxml::text(parser); continue;
            case O_PREVLOCATION: res = mPreviousLocation.load(parser); continue;
            case O_POLICY: res = mPolicy.load(parser); continue;
            case O_LOCKSTATE: mVolumeLockState = ltfsxml::text(parser); continue;
            default: break;
            }
            LTFS_LOG(LOG_WARNING, "Unknown tag '%s' in 'ltfsindex', saving and skipping ...",
                      tag.c_str());
            // Kept verbatim and written back after the directory tree by saveWith, so a round trip
            // keeps them, though their place among the fields may move.
            mUnknownTags.push_back(parser->getOuterXml());
            parser->skipElement();
        }
    } catch (const std::exception& e) {
        LTFS_LOG(LOG_ERROR, "Something bad happened : '%s'", e.what());
        res = false;
    }
    LTFS_LOG(LOG_VERBOSE, "done (res : %d)\n", res ? 1 : 0);

    // Only the first missing required tag is logged, by its number in Required, e.g. [7] for
    // directory.
    for (int i = 0; i < R_COUNT; i++) {
        if (!seenReq[i]) {
            LTFS_LOG(LOG_ERROR, "Missing required tag [%d]", i);
            res = false;
            break;
        }
    }
    /* Indexes written elsewhere may carry uids above their highestfileuid:
     * never hand out a uid that is already in the tree. */
    raiseHighestFileUID();
    return res;
}

void Ltfs_Index::raiseHighestFileUID()
{
    // Walks the tree depth-first with an explicit stack, so the tree's depth does not grow the
    // call stack.
    std::vector<const Ltfs_Dir*> todo{mRoot};
    uint32_t top = mHighestFileUID;
    while (!todo.empty()) {
        const Ltfs_Dir* d = todo.back();
        todo.pop_back();
        // A directory's own uid is checked when it is popped and a file's when its parent is
        // scanned; the root is covered by the initial push.
        if (d->getFileUID() > top)
            top = d->getFileUID();
        for (unsigned i = 0, n = d->size(); i < n; i++) {
            const Ltfs_Entry* e = d->getEntry(i);
            if (e->type() == Ltfs_Entry::DIRECTORY)
                todo.push_back(static_cast<const Ltfs_Dir*>(e));
            else if (e->getFileUID() > top)
                top = e->getFileUID();
        }
    }
    // The result never falls below the previous highest uid, since top starts from it.
    mHighestFileUID = top;
}

/* ---- writing ------------------------------------------------------------ */

namespace {
/* The direct writer's output into a libxml2 output buffer. */
int toOutputBuffer(void* context, const char* data, int length)
{
    // Reports the full length as written on success and -1 on any write error.
    return xmlOutputBufferWrite(static_cast<xmlOutputBufferPtr>(context), length, data) < 0 ? -1
                                                                                           : length;
}
} // namespace

bool Ltfs_Index::save(xmlOutputBufferPtr output)
{
    // A null output buffer goes to the text writer unchanged and is not closed here.
    if (!output) {
        return saveGuarded([&] {
            Ltfs_XmlWriter writer(getLogger(), output);
            return saveWith(&writer);
        });
    }
    // The text writer's bytes through the writer's direct form, which
    // spares the text writer's allocations and formatting for each
    // element; the buffer is closed here in every case, as the text writer
    // closes it.
    const bool ok = saveGuarded([&] {
        bool done;
        {
            // The writer lives in its own block so it is destroyed before the buffer is flushed.
            Ltfs_XmlWriter writer(getLogger(), toOutputBuffer, output);
            done = saveWith(&writer);
        }
        // The flush runs only after a successful save; a flush error becomes an exception, which
        // saveGuarded reports as false.
        if (done && xmlOutputBufferFlush(output) < 0)
            throw Ltfs_Exception("Xml Writer error on flush", 9);
        return done;
    });
    // saveGuarded catches every std::exception, so the buffer is closed on success and on failure
    // alike.
    xmlOutputBufferClose(output);
    return ok;
}

// The caller's callback and context receive the bytes; nothing is flushed or closed here.
bool Ltfs_Index::save(xmlOutputWriteCallback write, void* context)
{
    return saveGuarded([&] {
        Ltfs_XmlWriter writer(getLogger(), write, context);
        return saveWith(&writer);
    });
}

bool Ltfs_Index::save(xmlBufferPtr buffer) const
{
    return saveGuarded([&] {
        Ltfs_XmlWriter writer(getLogger(), buffer);
        return saveWith(&writer);
    });
}

// std::bad_alloc and other std::exception types become a logged false; exceptions of any other
// type pass through.
bool Ltfs_Index::saveGuarded(const std::function<bool()>& body) const
{
    LTFS_LOG(LOG_VERBOSE, "Saving Index ...");
    try {
        return body();
    } catch (const std::bad_alloc& e) {
        LTFS_LOG(LOG_ERROR, "Bad Allocation caught : '%s'", e.what());
    } catch (const std::exception& e) {
        LTFS_LOG(LOG_ERROR, "Something bad happened : '%s'", e.what());
    }
    return false;
}

void Ltfs_Index::saveLocationsWith(Ltfs_XmlWriter* writer) const
{
    mLocation.save(writer, "location");
    // An empty previous location is left out rather than written empty.
    if (!mPreviousLocation.isEmpty())
        mPreviousLocation.save(writer, "previousgenerationlocation");
}

bool Ltfs_Index::saveWith(Ltfs_XmlWriter* writer) const
{
    if (!writer->startDocument())
        return false;
    unsigned version = 0;
    const char* text = nullptr;
    getLtfsVersion(&version, &text);
    // The version written is the library's, not the one read, so an index loaded at another
    // version is rewritten at the library's version.
    writer->startElement("ltfsindex", "version", text);
    writer->addElement("creator", "%s", mCreator.c_str());
    // The comment is written only when non-empty, while volumelockstate is always written.
    if (!mComment.empty())
        writer->addElement("comment", "%s", mComment.c_str());
    writer->addElement("volumeuuid", "%s", mVolumeUUID.c_str());
    writer->addElement("generationnumber", "%u", mGenerationNumber);
    mUpdateTime.save(writer, "updatetime");
    saveLocationsWith(writer);
    writer->addElement("allowpolicyupdate", "%s", mAllowPolicyUpdate ? "true" : "false");
    mPolicy.save(writer);
    writer->addElement("highestfileuid", "%u", mHighestFileUID);
    writer->addElement("volumelockstate", "%s", mVolumeLockState.c_str());
    // The tree follows all volume fields, and the kept unknown tags follow it just before the root
    // element closes.
    mRoot->save(writer);
    for (const std::string& raw : mUnknownTags)
        writer->writeRaw(raw.c_str());
    writer->endElement();
    writer->endDocument();
    LTFS_LOG(LOG_VERBOSE, " Done\n");
    return true;
}
