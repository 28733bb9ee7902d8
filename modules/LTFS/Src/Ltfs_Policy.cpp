/*
 * Holds a data placement policy: the index partition size and the list of names under
 * indexpartitioncriteria. It is filled from a C struct or from an index document and written back
 * as dataplacementpolicy. load adds to the names already held, while update replaces them.
 */
#include "zel/ltfs/Ltfs_Policy.h"

#include "zel/ltfs/Ltfs_XmlParser.h"
#include "zel/ltfs/Ltfs_XmlWriter.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <unordered_set>

Ltfs_Policy::Ltfs_Policy(Ltfs_Logger* logger) : Ltfs_ILoggable(logger), mIndexPartitionSize(0) {}

Ltfs_Policy::Ltfs_Policy(Ltfs_Logger* logger, const LtfsDataPlacementPolicy* policy)
    : Ltfs_ILoggable(logger), mIndexPartitionSize(0)
{
    if (policy) {
        mIndexPartitionSize = policy->size;
        appendNames(policy);
    }
}

// policy->names is a null-terminated array of C strings; a null array adds nothing.
void Ltfs_Policy::appendNames(const LtfsDataPlacementPolicy* policy)
{
    if (!policy->names)
        return;
    for (char** name = policy->names; *name; ++name)
        mNames.emplace_back(*name);
}

void Ltfs_Policy::update(const LtfsDataPlacementPolicy* policy)
{
    // A null policy leaves size and names as they were; otherwise the names are replaced, not
    // merged.
    if (!policy)
        return;
    mNames.clear();
    mIndexPartitionSize = policy->size;
    appendNames(policy);
}

bool Ltfs_Policy::load(Ltfs_XmlParser* parser)
{
    LTFS_LOG(LOG_VERBOSE, "Loading ltfs_policy ... ");
    assert(parser);
    // The first child must be indexpartitioncriteria; any other child, or none, fails the load
    // with nothing changed.
    if (!parser->getNextTag("dataplacementpolicy") ||
        std::strcmp(parser->getTagName(), "indexpartitioncriteria") != 0) {
        LTFS_LOG(LOG_ERROR, "Missing tag 'indexpartitioncriteria'");
        return false;
    }
    // The names held so far, looked up by hash: a document with many
    // names is read in one pass, not in time growing with their square.
    std::unordered_set<std::string> held(mNames.begin(), mNames.end());
    while (parser->getNextTag("indexpartitioncriteria")) {
        const char* tag = parser->getTagName();
        if (std::strcmp(tag, "size") == 0) {
            // A repeated size element overwrites the earlier one.
            mIndexPartitionSize = parser->getTagValueU64();
        } else if (std::strcmp(tag, "name") == 0) {
            std::string name;
            // A malformed name escape fails the load, keeping the size and names read up to that
            // point.
            if (!parser->getTagValueName(name))
                return false;
            // Duplicates, within the document or against names already held, are dropped, keeping
            // the order of first appearance.
            if (held.insert(name).second)
                mNames.push_back(name);
        } else {
            LTFS_LOG(LOG_WARNING, "Unknown tag '%s' in 'indexpartitioncriteria', skipping ...", tag);
            std::string child = tag;
            while (parser->getNextTag(child.c_str())) {
            }
        }
    }
    LTFS_LOG(LOG_VERBOSE, "Done\n");
    return true;
}

void Ltfs_Policy::save(Ltfs_XmlWriter* writer) const
{
    assert(writer);
    writer->startElement("dataplacementpolicy");
    writer->startElement("indexpartitioncriteria");
    writer->addElement("size", "%llu", static_cast<unsigned long long>(mIndexPartitionSize));
    for (const std::string& name : mNames)
        writer->addNameElement("name", name);
    writer->endElement();
    writer->endElement();
}
