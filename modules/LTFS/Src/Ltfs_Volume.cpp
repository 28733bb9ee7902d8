#include "zel/ltfs/Ltfs_Volume.h"

#include "zel/ltfs/Ltfs_Utils.h"

#include <zel/fam/zelfam.h>

#include <libxml/tree.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

Ltfs_Volume::Ltfs_Volume(Ltfs_Logger* logger, Ltfs_Device* device)
    : Ltfs_ILoggable(logger), mDevice(device), mLabel(nullptr), mIndex(nullptr), mModified(true),
      mFamContext(nullptr), mWorkBuffer(nullptr), mWorkBufferSize(0)
{
    assert(mDevice);
    assert(mLogger);
    try {
        mLabel = new Ltfs_Label(logger);
        mIndex = new Ltfs_Index(logger);
        mWorkBufferSize = mDevice->getBlockSize();
        mWorkBuffer = static_cast<char*>(std::calloc(1, mWorkBufferSize));
        if (!mWorkBuffer)
            throw Ltfs_Exception("Could not allocate buffer", 3);
    } catch (const std::exception& e) {
        LTFS_LOG(LOG_ERROR, "Something bad happened : '%s'", e.what());
    }
    uint32_t version = 0;
    FamRetCode rc = ZelFamInit(nullptr, nullptr, nullptr, &mFamContext, &version, 0);
    if (rc != ZEL_FAM_RC_OK) {
        LTFS_LOG(LOG_ERROR, "Cannot init FAM Module : Err '%d'", static_cast<int>(rc));
        mFamContext = nullptr;
        release();
        throw Ltfs_Exception("FAM Init Error", 7);
    }
    rc = FamSetEncoding(mFamContext, FAM_ENCODING_UTF8);
    if (rc != ZEL_FAM_RC_OK) {
        LTFS_LOG(LOG_ERROR, "Cannot set FAM Encoding to UTF-8 : Err '%d'", static_cast<int>(rc));
        release();
        throw Ltfs_Exception("FAM Set Encoding Error", 7);
    }
    LTFS_LOG(LOG_INFO, "FAM Encoding set to UTF-8");
    FamSetLogLevel(mFamContext, 2147483647);
}

Ltfs_Volume::~Ltfs_Volume()
{
    release();
}

void Ltfs_Volume::release()
{
    delete mLabel;
    mLabel = nullptr;
    delete mIndex;
    mIndex = nullptr;
    std::free(mWorkBuffer);
    mWorkBuffer = nullptr;
    if (mFamContext)
        ZelFamClose(&mFamContext);
}

std::string Ltfs_Volume::makeANSILabel()
{
    std::string text = "VOL1";
    text += "      ";          // volume identifier
    text += "L";               // accessibility
    text.append(13, ' ');      // reserved
    text += "LTFS";            // implementation identifier
    text.resize(79, ' ');      // owner and reserved fields
    text += "4";               // label standard version
    return text;
}

bool Ltfs_Volume::format()
{
    std::fputs("Will format volume\n", stdout);
    std::fflush(stdout);
    if (!mDevice->open()) {
        LTFS_LOG(LOG_ERROR, "Could not open device !");
        return false;
    }
    if (mDevice->isReadOnly()) {
        LTFS_LOG(LOG_ERROR, "Device not writable !");
        return false;
    }
    if (!mDevice->mkpartitions()) {
        LTFS_LOG(LOG_ERROR, "Could not create partitions !");
        return false;
    }
    std::unique_ptr<Ltfs_Label> label(new Ltfs_Label(mLogger, 0));
    std::unique_ptr<Ltfs_Index> index(new Ltfs_Index(mLogger));
    std::string uuid = Ltfs_Utils::newUUID();
    label->setVolUUID(uuid);
    index->setVolUUID(uuid);
    if (!writeLabel(1, label.get()) || !writeIndex(1, index.get()) ||
        !writeLabel(0, label.get()) || !writeIndex(0, index.get()))
        return false;
    delete mLabel;
    mLabel = label.release();
    delete mIndex;
    mIndex = index.release();
    mModified = false;
    return true;
}

bool Ltfs_Volume::load()
{
    if (!mDevice->open()) {
        LTFS_LOG(LOG_ERROR, "Cannot open device !");
        return false;
    }
    Ltfs_Label label0(mLogger), label1(mLogger);
    if (!readLabel(0, &label0))
        return false;
    // Where partition 0's index starts, as after a format: behind its label.
    const Ltfs_TapePosition afterLabel0 = mDevice->getPosition();
    if (!readLabel(1, &label1) || label0 != label1)
        return false;
    // The index lives on partition a and the data on b, as this volume
    // reads them; a label that places them elsewhere would have the next
    // index and the next data written where other blocks lie.
    for (const Ltfs_Label* label : {&label0, &label1}) {
        if (label->getPartition(0) != 0 || label->getPartition(1) != 1) {
            LTFS_LOG(LOG_ERROR, "Unsupported LTFS partitions in label");
            return false;
        }
    }
    *mLabel = label0;
    std::unique_ptr<Ltfs_Index> index0(new Ltfs_Index(mLogger));
    std::unique_ptr<Ltfs_Index> index1(new Ltfs_Index(mLogger));
    uint64_t end1 = 0, last1 = 0;
    const bool ok0 = readLastIndex(0, index0.get());
    const bool ok1 = readLastIndex(1, index1.get(), &end1, &last1);
    const bool paired = ok0 && ok1 && index0->getPreviousLocation() == index1->getLocation();
    // A consistent volume: partition 0's index points at partition 1's last
    // index, and the file mark behind that one ends partition 1.
    if (paired && last1 + 1 == end1) {
        delete mIndex;
        mIndex = index0.release();
        mModified = false;
        return true;
    }
    if (!ok0)
        LTFS_LOG(LOG_WARNING, "Inconsistent LTFS volume: partition %c holds no complete index",
                 mLabel->getPartitionId(0));
    if (!ok1)
        LTFS_LOG(LOG_WARNING,
                 "Inconsistent LTFS volume: no complete index before the last file mark of "
                 "partition %c",
                 mLabel->getPartitionId(1));
    else if (last1 + 1 != end1)
        LTFS_LOG(LOG_WARNING,
                 "Inconsistent LTFS volume: blocks %llu to %llu of partition %c follow its last "
                 "index",
                 static_cast<unsigned long long>(last1 + 2), static_cast<unsigned long long>(end1),
                 mLabel->getPartitionId(1));
    if (ok0 && ok1 && !paired)
        LTFS_LOG(LOG_WARNING,
                 "Inconsistent LTFS volume: the index of partition %c (generation %u) does not "
                 "point at the last index of partition %c (generation %u)",
                 mLabel->getPartitionId(0), index0->getGenerationNumber(),
                 mLabel->getPartitionId(1), index1->getGenerationNumber());
    index1.reset();
    if (ok0 && index0->getVolumeUUID() != mLabel->getVolUUID()) {
        LTFS_LOG(LOG_WARNING, "The index of partition %c belongs to another volume",
                 mLabel->getPartitionId(0));
        index0.reset();
    }
    return recover(ok0 ? std::move(index0) : nullptr, afterLabel0);
}

bool Ltfs_Volume::recover(std::unique_ptr<Ltfs_Index> index0, const Ltfs_TapePosition& afterLabel0)
{
    // The newest complete index on the medium is taken: the last one of the
    // data partition, or partition 0's copy when that one is newer still.
    Ltfs_TapePosition first1(mLogger), last1(mLogger);
    std::unique_ptr<Ltfs_Index> index1 = findNewestIndex(1, &first1, &last1);
    if (!index0 && !index1) {
        LTFS_LOG(LOG_ERROR, "Inconsistent LTFS volume: no complete index found");
        return false;
    }
    if (index1 && (!index0 || index1->getGenerationNumber() >= index0->getGenerationNumber())) {
        LTFS_LOG(LOG_WARNING,
                 "LTFS volume recovered: the index of generation %u at %c/%llu, the newest "
                 "complete index on the volume, is taken",
                 index1->getGenerationNumber(), mLabel->getPartitionId(1),
                 static_cast<unsigned long long>(first1.getBlock()));
        // The next index of partition 1 points back at this one, where it
        // was found; what lies behind its file mark belongs to no index and
        // is written over; partition 0's next index goes behind its label.
        Ltfs_TapePosition found(mLogger, 1, first1.getBlock());
        found.setPartitionId(mLabel->getPartitionId(1));
        index1->setPreviousLocation(found);
        Ltfs_TapePosition next(mLogger, 1, last1.getBlock() + 2);
        next.setPartitionId(mLabel->getPartitionId(1));
        mDevice->setAppendPos(1, next);
        Ltfs_TapePosition start0 = afterLabel0;
        start0.setPartitionId(mLabel->getPartitionId(0));
        mDevice->setAppendPos(0, start0);
        delete mIndex;
        mIndex = index1.release();
    } else {
        LTFS_LOG(LOG_WARNING,
                 "LTFS volume recovered: the index of generation %u on partition %c, the newest "
                 "complete index on the volume, is taken; partition %c holds no complete copy of "
                 "it",
                 index0->getGenerationNumber(), mLabel->getPartitionId(0),
                 mLabel->getPartitionId(1));
        // New data go behind all that partition 1 holds (its files may lie
        // there); when that ends without its file mark, the mark comes first.
        Ltfs_TapePosition end(mLogger);
        if (!mDevice->seekEOD(1, &end) || !mDevice->seek(end))
            return false;
        const int count = mDevice->read(mWorkBuffer, mWorkBufferSize);
        if (count < 0)
            return false;
        Ltfs_TapePosition next(mLogger, 1, end.getBlock() + 1);
        next.setPartitionId(mLabel->getPartitionId(1));
        if (count > 0) {
            mDevice->setMissingMark(1, next.getBlock());
            next.forward(1);
        }
        mDevice->setAppendPos(1, next);
        delete mIndex;
        mIndex = index0.release();
    }
    // The next flush writes a consistent generation, even without changes.
    mModified = true;
    return true;
}

bool Ltfs_Volume::readDocument(std::string& document)
{
    document.clear();
    for (;;) {
        int count = mDevice->read(mWorkBuffer, mWorkBufferSize);
        if (count < 0)
            return false;
        if (count == 0)
            return true;
        // A document larger than the medium is not one of its documents.
        if (document.size() + static_cast<size_t>(count) > mDevice->getTotalSpace())
            return false;
        document.append(mWorkBuffer, static_cast<size_t>(count));
    }
}

bool Ltfs_Volume::readLabel(unsigned char partition, Ltfs_Label* label)
{
    if (!mWorkBuffer || !mDevice->seek(Ltfs_TapePosition(mLogger, partition, 0)))
        return false;
    int count = mDevice->read(mWorkBuffer, mWorkBufferSize);
    if (count != static_cast<int>(Ltfs_Label::kAnsiLabelSize)) {
        LTFS_LOG(LOG_ERROR, "Not a valid LTFS ANSI Label");
        return false;
    }
    label->setAnsiLabel(mWorkBuffer, Ltfs_Label::kAnsiLabelSize);
    if (!mDevice->fsf(1))
        return false;
    // A label may span several blocks: all of them up to the file mark.
    std::string document;
    if (!readDocument(document)) {
        LTFS_LOG(LOG_ERROR, "Invalid LTFS Label, no trailing FM");
        return false;
    }
    return label->load(document.data(), static_cast<unsigned>(document.size()));
}

bool Ltfs_Volume::writeLabel(unsigned char partition, Ltfs_Label* label)
{
    if (!mDevice->seek(Ltfs_TapePosition(mLogger, partition, 0))) {
        LTFS_LOG(LOG_ERROR, "Could not write label on tape");
        return false;
    }
    std::string ansi = makeANSILabel();
    if (!mDevice->write(ansi.data(), static_cast<unsigned>(ansi.size()))) {
        LTFS_LOG(LOG_ERROR, "IO Error while writing ANSI label");
        return false;
    }
    if (!mDevice->writeFM(1)) {
        LTFS_LOG(LOG_ERROR, "IO Error while writing ANSI label");
        return false;
    }
    bool ok = false;
    xmlBufferPtr buffer = xmlBufferCreate();
    try {
        if (buffer && label->save(buffer, partition))
            ok = mDevice->write(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                                static_cast<unsigned>(xmlBufferLength(buffer)));
    } catch (const std::exception& e) {
        LTFS_LOG(LOG_ERROR, "Something bad happened : '%s'", e.what());
        ok = false;
    }
    if (buffer)
        xmlBufferFree(buffer);
    // The label ends with its mark whatever happened above; a label whose
    // mark is missing is not a label a reader finds.
    if (!mDevice->writeFM(1))
        ok = false;
    return ok;
}

bool Ltfs_Volume::readIndex(Ltfs_Index* index)
{
    try {
        std::string document;
        if (!mWorkBuffer || !readDocument(document))
            return false;
        return index->load(document.data(), static_cast<unsigned>(document.size()));
    } catch (const std::exception& e) {
        LTFS_LOG(LOG_ERROR, "Something bad happened : '%s'", e.what());
        return false;
    }
}

bool Ltfs_Volume::readIndexEndingHere(Ltfs_Index* index, Ltfs_TapePosition* first)
{
    if (!mWorkBuffer)
        return false;
    // Back from the last block to the file mark in front of the document;
    // the blocks come in reverse order.
    Ltfs_TapePosition pos = mDevice->getPosition();
    std::vector<std::string> blocks;
    for (;;) {
        if (!mDevice->seek(pos))
            return false;
        int count = mDevice->read(mWorkBuffer, mWorkBufferSize);
        if (count < 0)
            return false;
        if (count == 0) {
            pos.forward(1);
            break;
        }
        blocks.emplace_back(mWorkBuffer, static_cast<size_t>(count));
        if (blocks.size() > mDevice->getTotalSpace() / mWorkBufferSize)
            return false;
        if (pos.getBlock() == 0)
            break;
        pos.setBlock(pos.getBlock() - 1);
    }
    if (blocks.empty())
        return false;
    size_t total = 0;
    for (const std::string& b : blocks)
        total += b.size();
    std::string document;
    document.reserve(total);
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        document += *it;
    blocks.clear();
    try {
        if (!index->load(document.data(), static_cast<unsigned>(document.size())))
            return false;
    } catch (const std::exception& e) {
        LTFS_LOG(LOG_ERROR, "Something bad happened : '%s'", e.what());
        return false;
    }
    if (first)
        *first = pos;
    return true;
}

bool Ltfs_Volume::readLastIndex(unsigned char partition, Ltfs_Index* index, uint64_t* end,
                                uint64_t* last)
{
    Ltfs_TapePosition eod(mLogger);
    if (!mDevice->seekEOD(partition, &eod) || !mDevice->seek(eod) || !mDevice->bsf(1))
        return false;
    if (end)
        *end = eod.getBlock();
    if (last)
        *last = mDevice->getPosition().getBlock();
    Ltfs_TapePosition first(mLogger);
    if (!readIndexEndingHere(index, &first))
        return false;
    if (partition == 0) {
        // The next index of partition 0 replaces this one: it starts at
        // the file mark in front of it, as after a format.
        Ltfs_TapePosition mark = first;
        mark.setBlock(first.getBlock() > 0 ? first.getBlock() - 1 : 0);
        mDevice->setAppendPos(0, mark);
    } else {
        Ltfs_TapePosition next = eod;
        next.forward(1);
        mDevice->setAppendPos(1, next);
    }
    return true;
}

bool Ltfs_Volume::startsIndex(const Ltfs_TapePosition& position)
{
    if (!mWorkBuffer || !mDevice->seek(position))
        return false;
    const int count = mDevice->read(mWorkBuffer, mWorkBufferSize);
    if (count <= 0)
        return false;
    // An index document opens with its declaration and its element.
    static const char kDeclaration[] = "<?xml";
    static const char kElement[] = "<ltfsindex";
    const size_t n = static_cast<size_t>(count);
    if (n < sizeof kDeclaration - 1 || std::memcmp(mWorkBuffer, kDeclaration, sizeof kDeclaration - 1) != 0)
        return false;
    return std::search(mWorkBuffer, mWorkBuffer + n, kElement, kElement + sizeof kElement - 1) !=
           mWorkBuffer + n;
}

std::unique_ptr<Ltfs_Index> Ltfs_Volume::findNewestIndex(unsigned char partition,
                                                         Ltfs_TapePosition* first,
                                                         Ltfs_TapePosition* last)
{
    Ltfs_TapePosition end(mLogger);
    if (!mDevice->seekEOD(partition, &end) || !mDevice->seek(end) || !mDevice->bsf(1))
        return nullptr;
    // The last block of a run of data blocks that a file mark follows; each
    // step goes back to the one before, so that the walk ends at block 0.
    Ltfs_TapePosition runEnd = mDevice->getPosition();
    for (;;) {
        if (!mDevice->bsf(1))
            return nullptr;
        const Ltfs_TapePosition before = mDevice->getPosition();
        if (before.getBlock() >= runEnd.getBlock() || !mDevice->fsf(1))
            return nullptr;
        const Ltfs_TapePosition runStart = mDevice->getPosition();
        if (runStart.getBlock() <= before.getBlock() || runStart.getBlock() > runEnd.getBlock())
            return nullptr;
        if (startsIndex(runStart)) {
            std::unique_ptr<Ltfs_Index> index(new Ltfs_Index(mLogger));
            Ltfs_TapePosition found(mLogger);
            if (mDevice->seek(runEnd) && readIndexEndingHere(index.get(), &found) &&
                found == runStart) {
                if (index->getVolumeUUID() == mLabel->getVolUUID()) {
                    *first = runStart;
                    *last = runEnd;
                    return index;
                }
                LTFS_LOG(LOG_WARNING, "The index at %c/%llu belongs to another volume",
                         mLabel->getPartitionId(partition),
                         static_cast<unsigned long long>(runStart.getBlock()));
            }
        }
        runEnd = before;
        if (!mDevice->seek(runEnd))
            return nullptr;
    }
}

namespace {
/* Output of an index document: the bytes go to the device's buffered
 * write as the writer produces them, so that no copy of a large index is
 * held in memory (each partition's document is made anew: fresh memory
 * costs more than writing the document once more). A failure, thrown or
 * answered, is kept and ends the output. */
struct IndexSink {
    Ltfs_Device* device;
    bool failed;
    std::string thrown;

    static int write(void* context, const char* data, int length)
    {
        auto* sink = static_cast<IndexSink*>(context);
        if (sink->failed || length < 0)
            return -1;
        try {
            if (sink->device->write(data, static_cast<unsigned>(length)))
                return length;
        } catch (const std::exception& e) {
            sink->thrown = e.what();
        }
        sink->failed = true;
        return -1;
    }
};
} // namespace

bool Ltfs_Volume::writeIndex(unsigned char partition, Ltfs_Index* index)
{
    if (mModified) {
        index->updateGeneration();
        mModified = false;
    }
    // File data still waiting in the device go out first, so that the
    // append position, and with it the recorded location, is exact.
    mDevice->writeFM(0);
    if (mDevice->getCurrentOffset() != 0) {
        LTFS_LOG(LOG_ERROR, "Could not write waiting data before the index");
        return false;
    }
    Ltfs_TapePosition position = mDevice->getAppendPos(partition);
    position.setPartitionId(mLabel->getPartitionId(partition));
    const Ltfs_TapePosition saved = position;
    mDevice->seek(position);
    // An index that does not follow its mark cannot be found at the
    // location it records.
    if (!mDevice->writeFM(1))
        return false;
    position.forward(1);
    if (partition == 0)
        index->setPreviousLocation(index->getLocation());
    index->setLocation(position);
    IndexSink sink{mDevice, false, {}};
    bool ok = index->save(IndexSink::write, &sink) && !sink.failed;
    if (!sink.thrown.empty())
        LTFS_LOG(LOG_ERROR, "Something bad happened : '%s'", sink.thrown.c_str());
    if (!mDevice->writeFM(1))
        ok = false;
    // What is left of a failed document stays off the medium: the next try
    // writes it anew from its own start.
    if (!ok)
        mDevice->discardWaiting();
    if (partition == 0)
        mDevice->setAppendPos(0, saved);
    return ok;
}

bool Ltfs_Volume::flush()
{
    if (!mModified)
        return true;
    // The index is written as it stands, without a copy of its tree: what
    // writing a generation changes (number, update time, locations) is put
    // back when a write fails. A generation always says "unlocked", whatever
    // the lock state the volume keeps in memory.
    // File data still waiting go out first: they belong to the files of the
    // index whatever becomes of this write, and a later try must not write
    // over them from where they began.
    if (!mDevice->writeFM(0)) {
        LTFS_LOG(LOG_ERROR, "Could not write waiting data before the index");
        return false;
    }
    const Ltfs_Index::GenerationState before = mIndex->getGenerationState();
    const std::string lockState = mIndex->getVolumeLockState();
    mIndex->setVolumeLockState("unlocked");
    const Ltfs_TapePosition append[2] = {mDevice->getAppendPos(0), mDevice->getAppendPos(1)};
    bool ok = writeIndex(1, mIndex) && writeIndex(0, mIndex);
    mIndex->setVolumeLockState(lockState.c_str());
    if (!ok) {
        // The tree changes are not on the medium yet: the next flush
        // must write them, from where this one began.
        mModified = true;
        mIndex->setGenerationState(before);
        mDevice->setAppendPos(0, append[0]);
        mDevice->setAppendPos(1, append[1]);
        return false;
    }
    return true;
}

bool Ltfs_Volume::seekIndex(unsigned char partition, Ltfs_TapePosition* position)
{
    assert(position);
    Ltfs_TapePosition end(mLogger);
    if (!mDevice->seekEOD(partition, &end))
        return false;
    *position = end;
    if (end.getBlock() < 5 || !mDevice->seek(end))
        return false;
    while (mDevice->bsf(1)) {
        Ltfs_TapePosition stop = mDevice->getPosition();
        Ltfs_Index index(mLogger);
        Ltfs_TapePosition first(mLogger);
        if (readIndexEndingHere(&index, &first)) {
            *position = first;
            return true;
        }
        if (!mDevice->seek(stop))
            return false;
    }
    return false;
}

bool Ltfs_Volume::mkdir(const std::string& path, bool recursive)
{
    if (!mIndex->mkdir(path, recursive))
        return false;
    mModified = true;
    return true;
}

bool Ltfs_Volume::cd(const std::string& path)
{
    return mIndex->cd(path);
}

Ltfs_Dir* Ltfs_Volume::getDir(const std::string& path)
{
    if (path.empty())
        return mIndex->getCurrentDir();
    if (path == "/")
        return mIndex->getRoot();
    Ltfs_Entry* entry = mIndex->getEntry(path);
    return entry && entry->type() == Ltfs_Entry::DIRECTORY ? static_cast<Ltfs_Dir*>(entry)
                                                           : nullptr;
}

Ltfs_Dir* Ltfs_Volume::getCurrentDir()
{
    return mIndex->getCurrentDir();
}

Ltfs_Dir* Ltfs_Volume::getRootDir()
{
    return mIndex->getRoot();
}

bool Ltfs_Volume::rename(const std::string& oldName, const std::string& newName)
{
    if (oldName.find('/') != std::string::npos || newName.find('/') != std::string::npos) {
        LTFS_LOG(LOG_ERROR, "No path allowed in rename command");
        return false;
    }
    Ltfs_Entry* entry = mIndex->getEntry(oldName);
    if (!entry) {
        LTFS_LOG(LOG_ERROR, "'%s' not found !", oldName.c_str());
        return false;
    }
    if (mIndex->getEntry(newName)) {
        LTFS_LOG(LOG_ERROR, "Cannot rename '%s' : '%s' already exists", oldName.c_str(),
                 newName.c_str());
        return false;
    }
    entry->setName(newName);
    mModified = true;
    return true;
}

bool Ltfs_Volume::removeFile(const std::string& path)
{
    Ltfs_Entry* entry = mIndex->getEntry(path);
    if (!entry) {
        LTFS_LOG(LOG_ERROR, "File not found !");
        return false;
    }
    Ltfs_Dir* parent = entry->getParent();
    if (!parent) {
        LTFS_LOG(LOG_VERBOSE, "Houston we got a problem !");
        return false;
    }
    if (!parent->removeContent(entry))
        return false;
    // A current directory inside the removed tree would dangle.
    for (Ltfs_Dir* d = mIndex->getCurrentDir(); d; d = d->getParent())
        if (d == entry) {
            mIndex->setCurrentDir(parent);
            break;
        }
    delete entry;
    mModified = true;
    return true;
}

bool Ltfs_Volume::addFile(Ltfs_File* file, const std::string& dirPath)
{
    if (!mIndex->addFile(file, dirPath))
        return false;
    mModified = true;
    return true;
}

Ltfs_Extent* Ltfs_Volume::createExtent() const
{
    auto* extent = new Ltfs_Extent(mLogger);
    extent->mPartitionId = mLabel->getPartitionId(1);
    extent->mStartBlock = mDevice->getAppendPos(1).getBlock();
    extent->mByteOffset = mDevice->getCurrentOffset();
    extent->mByteCount = 0;
    extent->mFileOffset = 0;
    return extent;
}

bool Ltfs_Volume::create(const FamStat&, Ltfs_Entry**)
{
    return false;
}
