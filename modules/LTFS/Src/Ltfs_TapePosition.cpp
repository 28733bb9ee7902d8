/*
 * Holds a tape position as a partition and a block number, read from and written to an element
 * whose name the caller chooses. The partition is kept both as a number and as its letter, and the
 * setters keep the two in step, so 2 goes with 'c'.
 */
#include "zel/ltfs/Ltfs_TapePosition.h"

#include "zel/ltfs/Ltfs_XmlParser.h"
#include "zel/ltfs/Ltfs_XmlWriter.h"

#include <cassert>
#include <cstring>
#include <string>

Ltfs_TapePosition::Ltfs_TapePosition(Ltfs_Logger* logger)
    : Ltfs_ILoggable(logger), mPartitionId(0), mPartition(0), mBlock(0)
{
}

// The letter is 'a' plus the number, so partition 1 becomes 'b'.
Ltfs_TapePosition::Ltfs_TapePosition(Ltfs_Logger* logger, unsigned char partition, uint64_t block)
    : Ltfs_ILoggable(logger), mPartitionId(static_cast<char>('a' + partition)),
      mPartition(partition), mBlock(block)
{
}

void Ltfs_TapePosition::setPartitionId(char letter)
{
    mPartitionId = letter;
    mPartition = static_cast<unsigned char>(letter - 'a');
}

void Ltfs_TapePosition::setPartition(unsigned char partition)
{
    mPartition = partition;
    mPartitionId = static_cast<char>('a' + partition);
}

// Compares only the partition number and block; the letter is not compared.
bool Ltfs_TapePosition::operator==(const Ltfs_TapePosition& other) const
{
    return mPartition == other.mPartition && mBlock == other.mBlock;
}

bool Ltfs_TapePosition::load(Ltfs_XmlParser* parser)
{
    assert(parser);
    // The element's name is taken first so children are read until that element ends, whatever it
    // is called.
    std::string tag = parser->getTagName();
    LTFS_LOG(LOG_VERBOSE, "Loading ltfs_tapeposition (%s) ... ", tag.c_str());
    int count = 0;
    while (parser->getNextTag(tag.c_str())) {
        const char* name = parser->getTagName();
        if (std::strcmp(name, "partition") == 0) {
            // The empty position is written with an empty partition and
            // reads back as the empty position. A partition must otherwise
            // be one lower-case letter: any other byte, written back alone,
            // would make the next index document unreadable.
            const std::string letter = parser->getTagValue();
            if (letter.empty()) {
                mPartitionId = 0;
                mPartition = 0;
                ++count;
            } else if (letter.size() == 1 && letter[0] >= 'a' && letter[0] <= 'z') {
                setPartitionId(letter[0]);
                ++count;
            }
        } else if (std::strcmp(name, "startblock") == 0) {
            mBlock = parser->getTagValueU64();
            ++count;
        } else {
            // Unknown children are skipped to their end and do not count.
            std::string child = name;
            while (parser->getNextTag(child.c_str())) {
            }
        }
    }
    LTFS_LOG(LOG_VERBOSE, "done\n");
    // Exactly two counted children are needed, normally one accepted partition and one startblock.
    if (count != 2) {
        LTFS_LOG(LOG_ERROR, "XML Parsing TapePosition invalid!");
        return false;
    }
    return true;
}

void Ltfs_TapePosition::save(Ltfs_XmlWriter* writer, const char* tag) const
{
    assert(writer && tag);
    writer->startElement(tag);
    writer->addElement("partition", "%c", mPartitionId);
    writer->addElement("startblock", "%llu", static_cast<unsigned long long>(mBlock));
    writer->endElement();
}
