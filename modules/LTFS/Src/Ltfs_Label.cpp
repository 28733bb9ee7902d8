/*
 * Reads and writes the LTFS volume label document: an ltfslabel root holding creator, format time,
 * volume UUID, location partition, index and data partitions, block size and compression. The two
 * load overloads build a parser over a buffer or over text. loadFrom checks the root and its
 * version, and readDocument then fills the fields. The two save overloads start a writer and hand
 * it to writeDocument, which turns partition numbers back into letters before any element is
 * written. Root elements that are not known are kept as outer XML and written back after the known
 * ones, so a read-then-save round trip carries them along.
 */
#include "zel/ltfs/Ltfs_Label.h"

#include "zel/ltfs/Ltfs_Exception.h"
#include "zel/ltfs/Ltfs_Utils.h"
#include "zel/ltfs/Ltfs_XmlParser.h"
#include "zel/ltfs/Ltfs_XmlWriter.h"

#include <cstring>
#include <new>

namespace {
// Slots of the seen[] table in readDocument, one per element a label must hold exactly once;
// kRequiredCount sizes the table and bounds the final check.
enum RequiredTag {
    kCreator = 0,
    kFormatTime,
    kVolumeUUID,
    kLocationPartition,
    kPartitionsIndex,
    kPartitionsData,
    kBlockSize,
    kCompression,
    kRequiredCount
};

/* The letter of a partition number. A number without a lower-case letter
 * (read from an empty or non-ASCII element, or set by a caller) would put
 * a byte into the document that no reader takes back. */
char partitionLetter(unsigned char partition)
{
    // Only 0 to 25 map to a letter, so 2 gives 'c', while 26 or anything above throws
    // Ltfs_Exception with code 3, which save(xmlOutputBufferPtr) logs and turns into false.
    if (partition > 'z' - 'a')
        throw Ltfs_Exception("Invalid partition !", 3);
    return static_cast<char>('a' + partition);
}
} // namespace

Ltfs_Label::Ltfs_Label(Ltfs_Logger* logger) : Ltfs_Label(logger, 0) {}

// The data partition is the other of the two: index 0 gives data 1 and index 1 gives data 0; index
// 2 gives 255, which writeDocument refuses.
Ltfs_Label::Ltfs_Label(Ltfs_Logger* logger, unsigned char indexPartition)
    : Ltfs_ILoggable(logger), mCreator(kDefaultCreator), mFormatTime(logger), mLocation(0),
      mIndexPartition(indexPartition), mDataPartition(static_cast<unsigned char>(1 - indexPartition)),
      mBlockSize(kDefaultBlockSize), mCompression(true), mVersion(Ltfs_Utils::kLtfsVersion)
{
    std::memset(mAnsiLabel, 0, sizeof(mAnsiLabel));
    // mVersion starts at the built-in version and is then replaced by getLtfsVersion, which
    // applies the ZEL_LTFS_VERSION override when the environment holds an accepted one.
    Ltfs_Utils::getLtfsVersion(&mVersion, nullptr);
}

Ltfs_Label::Ltfs_Label(const Ltfs_Label& other)
    : Ltfs_ILoggable(other), mCreator(other.mCreator), mFormatTime(other.mFormatTime),
      mVolUUID(other.mVolUUID), mLocation(other.mLocation), mIndexPartition(other.mIndexPartition),
      mDataPartition(other.mDataPartition), mBlockSize(other.mBlockSize),
      mCompression(other.mCompression), mVersion(other.mVersion), mUnknownTags(other.mUnknownTags)
{
    std::memcpy(mAnsiLabel, other.mAnsiLabel, sizeof(mAnsiLabel));
}

Ltfs_Label& Ltfs_Label::operator=(const Ltfs_Label& other)
{
    if (this == &other)
        return *this;
    // The copy logs through the same logger object as the source.
    mLogger = other.mLogger;
    std::memcpy(mAnsiLabel, other.mAnsiLabel, sizeof(mAnsiLabel));
    mCreator = other.mCreator;
    mFormatTime = other.mFormatTime;
    mVolUUID = other.mVolUUID;
    mLocation = other.mLocation;
    mIndexPartition = other.mIndexPartition;
    mDataPartition = other.mDataPartition;
    mBlockSize = other.mBlockSize;
    mCompression = other.mCompression;
    mVersion = other.mVersion;
    mUnknownTags = other.mUnknownTags;
    return *this;
}

Ltfs_Label::~Ltfs_Label() = default;

// Equality looks at the volume UUID, format time, block size and compression only; creator,
// partitions, location, version and kept unknown elements may differ between equal labels.
bool Ltfs_Label::operator==(const Ltfs_Label& other) const
{
    // The format times are compared as instants: a label read from a
    // document keeps the day of week and day of year of its construction,
    // so two copies of one label read on either side of midnight would
    // otherwise differ.
    return mVolUUID == other.mVolUUID && mFormatTime.sameInstant(other.mFormatTime) &&
           mBlockSize == other.mBlockSize && mCompression == other.mCompression;
}

// Hands out a pointer into mCreator's own storage, valid until the creator changes or the label
// goes away; a null argument is ignored.
void Ltfs_Label::getCreator(char** creator)
{
    if (creator)
        *creator = mCreator.data();
}

// Same as getCreator, for the volume UUID.
void Ltfs_Label::getVolUUID(char** uuid)
{
    if (uuid)
        *uuid = mVolUUID.data();
}

void Ltfs_Label::setVolUUID(const char* uuid)
{
    mVolUUID = uuid ? uuid : "";
}

// which 0 is the index partition and 1 the data partition; any other value yields 0, which is also
// a valid partition number.
unsigned char Ltfs_Label::getPartition(unsigned char which) const
{
    if (which == 0)
        return mIndexPartition;
    if (which == 1)
        return mDataPartition;
    return 0;
}

// Letter for getPartition, so a stored 1 gives 'b'; a value of which above 1 gives the NUL
// character instead of a letter.
char Ltfs_Label::getPartitionId(unsigned char which) const
{
    if (which > 1)
        return '\0';
    return static_cast<char>(getPartition(which) + 'a');
}

// Copies only when exactly kAnsiLabelSize bytes are given; a null pointer or any other length
// leaves the stored label unchanged.
void Ltfs_Label::setAnsiLabel(char* bytes, unsigned length)
{
    if (bytes && length == kAnsiLabelSize)
        std::memcpy(mAnsiLabel, bytes, kAnsiLabelSize);
}

// Writes one whole label document, with location rather than mLocation as the location partition,
// so one label can be written for either partition.
void Ltfs_Label::writeDocument(Ltfs_XmlWriter& writer, unsigned char location) const
{
    // Checked before the document's first element is written.
    const char locationLetter = partitionLetter(location);
    const char indexLetter = partitionLetter(mIndexPartition);
    const char dataLetter = partitionLetter(mDataPartition);
    const char* versionText = nullptr;
    // The version attribute comes from getLtfsVersion, so the environment override applies to what
    // is written, not the mVersion read from a document.
    Ltfs_Utils::getLtfsVersion(nullptr, &versionText);
    writer.startElement("ltfslabel", "version", versionText);
    writer.addElement("creator", "%s", mCreator.c_str());
    mFormatTime.save(&writer, "formattime");
    writer.addElement("volumeuuid", "%s", mVolUUID.c_str());
    writer.startElement("location");
    writer.addElement("partition", "%c", locationLetter);
    writer.endElement();
    writer.startElement("partitions");
    writer.addElement("index", "%c", indexLetter);
    writer.addElement("data", "%c", dataLetter);
    writer.endElement();
    writer.addElement("blocksize", "%u", static_cast<unsigned>(mBlockSize));
    writer.addElement("compression", "%s", mCompression ? "true" : "false");
    // Unknown elements kept by readDocument go out verbatim, after compression and before the root
    // closes.
    for (const std::string& unknown : mUnknownTags)
        writer.writeRaw(unknown.c_str());
    writer.endElement();
    writer.endDocument();
}

// Writes with the location read or set on this label; returns false if the document cannot be
// started or if writing throws.
bool Ltfs_Label::save(xmlOutputBufferPtr output)
{
    LTFS_LOG(LOG_VERBOSE, "Saving LTFS label ...");
    try {
        Ltfs_XmlWriter writer(mLogger, output);
        if (!writer.startDocument())
            return false;
        writeDocument(writer, mLocation);
    } catch (const Ltfs_Exception& e) {
        LTFS_LOG(LOG_ERROR, "Something bad happened : '%s', rc : '%d'", e.what(), e.getCode());
        return false;
    } catch (const std::exception& e) {
        LTFS_LOG(LOG_ERROR, "Something bad happened : '%s'", e.what());
        return false;
    }
    LTFS_LOG(LOG_VERBOSE, " Done\n");
    return true;
}

// Writes the label with partition as the location, leaving mLocation untouched, which lets this
// overload be const.
bool Ltfs_Label::save(xmlBufferPtr buffer, unsigned char partition) const
{
    try {
        Ltfs_XmlWriter writer(mLogger, buffer);
        if (!writer.startDocument())
            return false;
        writeDocument(writer, partition);
    } catch (const std::bad_alloc&) {
        LTFS_LOG(LOG_ERROR, "Bad alloc caught !");
        return false;
    } catch (const std::exception& e) {
        LTFS_LOG(LOG_ERROR, "Something bad happened : '%s'", e.what());
        return false;
    }
    return true;
}

bool Ltfs_Label::load(xmlParserInputBufferPtr input)
{
    LTFS_LOG(LOG_VERBOSE, "Loading label ... ");
    try {
        Ltfs_XmlParser parser(mLogger, input);
        return loadFrom(parser);
    } catch (const std::exception& e) {
        LTFS_LOG(LOG_ERROR, "Something bad happened : '%s'", e.what());
        return false;
    }
}

bool Ltfs_Label::load(const char* text, unsigned length)
{
    LTFS_LOG(LOG_VERBOSE, "Loading label ... ");
    try {
        Ltfs_XmlParser parser(mLogger, text, length);
        return loadFrom(parser);
    } catch (const std::exception& e) {
        LTFS_LOG(LOG_ERROR, "Something bad happened : '%s'", e.what());
        return false;
    }
}

bool Ltfs_Label::loadFrom(Ltfs_XmlParser& parser)
{
    bool rooted;
    try {
        // The root must be ltfslabel with a version between kLowestVersion and kHighestVersion,
        // and checkRoot receives &mVersion for it; a failed check or an exception here ends the
        // load with false before any field is read.
        rooted = parser.checkRoot("ltfslabel", &mVersion, Ltfs_Utils::kLowestVersion,
                                  Ltfs_Utils::kHighestVersion);
    } catch (const std::exception& e) {
        LTFS_LOG(LOG_ERROR, "Something bad happened : '%s'", e.what());
        rooted = false;
    }
    if (!rooted) {
        LTFS_LOG(LOG_ERROR, "Parser failed to initialize !");
        return false;
    }
    return readDocument(parser);
}

bool Ltfs_Label::readDocument(Ltfs_XmlParser& parser)
{
    // seen[] marks each required element met; it is checked after the loop even when reading
    // stopped early, so a label missing any of them fails even if every element read was valid.
    bool seen[kRequiredCount] = {};
    bool result = true;
    try {
        bool stop = false;
        // The loop ends at the close of ltfslabel, on a duplicated top-level required element
        // (stop), or once a field reads as invalid (result false): an empty creator or UUID, or a
        // format time that fails to load.
        while (result && !stop && parser.getNextTag("ltfslabel")) {
            std::string name = parser.getTagName();
            // Marks a required element as seen and returns true the first time; a second
            // occurrence is logged and returns false.
            auto firstTime = [&](int tag) {
                if (!seen[tag]) {
                    seen[tag] = true;
                    return true;
                }
                LTFS_LOG(LOG_ERROR, "Duplicated required tag found");
                return false;
            };
            if (name == "creator") {
                if (!firstTime(kCreator)) {
                    stop = true;
                    continue;
                }
                mCreator = parser.getTagValue();
                result = !mCreator.empty();
            } else if (name == "formattime") {
                if (!firstTime(kFormatTime)) {
                    stop = true;
                    continue;
                }
                result = mFormatTime.load(&parser);
            } else if (name == "volumeuuid") {
                if (!firstTime(kVolumeUUID)) {
                    stop = true;
                    continue;
                }
                mVolUUID = parser.getTagValue();
                result = !mVolUUID.empty();
            } else if (name == "location") {
                // location and partitions carry their required values as children, read until
                // their own end tag; an unknown child is skipped to its end and not kept.
                while (parser.getNextTag("location")) {
                    std::string child = parser.getTagName();
                    if (child == "partition") {
                        if (!firstTime(kLocationPartition))
                            break;
                        // The letter becomes a number by subtracting 'a', so 'b' gives 1; nothing
                        // here checks it, and writeDocument refuses any result above 25.
                        mLocation = static_cast<unsigned char>(parser.getTagValueChar() - 'a');
                    } else {
                        LTFS_LOG(LOG_WARNING, "Unknown tag in ltfslabel-location : '%s', skipping",
                                 child.c_str());
                        // Draining getNextTag with the child's own name passes over its whole
                        // content up to its end.
                        while (parser.getNextTag(child.c_str())) {
                        }
                    }
                }
            } else if (name == "partitions") {
                while (parser.getNextTag("partitions")) {
                    std::string child = parser.getTagName();
                    if (child == "index") {
                        if (!firstTime(kPartitionsIndex))
                            break;
                        mIndexPartition = static_cast<unsigned char>(parser.getTagValueChar() - 'a');
                    } else if (child == "data") {
                        if (!firstTime(kPartitionsData))
                            break;
                        mDataPartition = static_cast<unsigned char>(parser.getTagValueChar() - 'a');
                    } else {
                        LTFS_LOG(LOG_WARNING, "Unknown tag in ltfslabel-partitions : '%s', skipping",
                                 child.c_str());
                        while (parser.getNextTag(child.c_str())) {
                        }
                    }
                }
            } else if (name == "blocksize") {
                if (!firstTime(kBlockSize)) {
                    stop = true;
                    continue;
                }
                mBlockSize = parser.getTagValueU32();
            } else if (name == "compression") {
                if (!firstTime(kCompression)) {
                    stop = true;
                    continue;
                }
                mCompression = parser.getTagValueBool();
            } else {
                // The outer XML is taken before the content is skipped, so writeDocument can write
                // the element back.
                mUnknownTags.push_back(parser.getOuterXml());
                LTFS_LOG(LOG_WARNING, "Unknown tag in ltfslabel : '%s', saving and skipping",
                         name.c_str());
                while (parser.getNextTag(name.c_str())) {
                }
            }
        }
    } catch (const std::exception& e) {
        LTFS_LOG(LOG_ERROR, "Something bad happened : '%s'", e.what());
        result = false;
    }
    LTFS_LOG(LOG_VERBOSE, "done (res : %d)\n", result ? 1 : 0);
    // Any missing element makes the whole load false, logged by its RequiredTag number, for
    // example [6] for blocksize.
    for (int tag = 0; tag < kRequiredCount; ++tag) {
        if (!seen[tag]) {
            LTFS_LOG(LOG_ERROR, "Missing required tag [%d]", tag);
            return false;
        }
    }
    return result;
}
