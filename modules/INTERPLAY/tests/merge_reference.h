// The merge of a forwarded result written as its plain double loop: the
// reference the indexed merge is checked against (tests and fuzz target).
#pragma once

#include <vector>

#include "requestdata.h"

namespace mergeref {

inline void PlainMerge(std::vector<FileEntry>& own, std::vector<FileEntry>& forwarded)
{
    for (FileEntry& e : own) {
        if (e.Status != -1)
            continue;
        for (FileEntry& f : forwarded) {
            if (f.ID != e.ID)
                continue;
            e.Status = f.Status;
            if (!e.Segments.empty())
                e.Segments.swap(f.Segments);
        }
    }
}

inline bool SameSegments(const std::vector<SegmentEntry>& a, const std::vector<SegmentEntry>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].PartialFilename != b[i].PartialFilename || a[i].StartOffset != b[i].StartOffset ||
            a[i].EndOffset != b[i].EndOffset || a[i].Status != b[i].Status)
            return false;
    return true;
}

inline bool SameFiles(const std::vector<FileEntry>& a, const std::vector<FileEntry>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].ID != b[i].ID || a[i].Filename != b[i].Filename || a[i].Status != b[i].Status ||
            !SameSegments(a[i].Segments, b[i].Segments))
            return false;
    return true;
}

} // namespace mergeref
