// RequestData: what a request document says, as the request kinds use it.
// Filled by the request reader (requestxml.h), written back by the result
// writer and the forwarded-request writer, updated by the merge of a
// forwarded result (resultxml.h). Every text is UTF-8 here.
#pragma once

#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

// One byte range of a partial restore.
struct SegmentEntry {
    std::string PartialFilename;
    int64_t StartOffset = 0;
    int64_t EndOffset = 0;
    // PartialFilename before and after its last backslash (both the whole
    // text when it has none).
    std::string Directory;
    std::string Name;
    int32_t Status = 0;
};

// One File element of the request.
struct FileEntry {
    std::string ClipID;  // MOB ID of the asset the file belongs to
    std::string ID;      // the file's own MOB ID
    std::string Resolution;
    std::string Filename;
    // 0 after reading; then 1 done, 0 not done, -1 left to a forwarded
    // vendor library.
    int32_t Status = 0;
    std::vector<SegmentEntry> Segments;  // empty for a whole file
};

// One archive server and database to try.
struct ServerEnvironment {
    uint32_t IsDefault = 0;
    std::string ServerName;
    int32_t Port = 0;
    std::string DBName;
    std::string ServerID;
    std::string AppKey;
};

struct RequestData {
    std::vector<FileEntry> Files;
    // Default databases first (the last one in the document at the front),
    // then the others in document order.
    std::deque<ServerEnvironment> Servers;
    std::string MetadataID;
    std::string MetadataName;
    std::string JobID;
    std::string SessionID;
    std::string AssetReference;
    std::string TemporaryDirectoryForArchive;
    std::string Trace;
    std::string IgnoreNotFound;
    std::string MakeFullScan;
    uint32_t BestEffortRestore = 0;
    uint32_t HasDispatcher = 0;
    std::string VendorDLL;
    std::string VendorXML;
    int32_t VendorArchitecture = 0;
    uint32_t FromAvidAM = 0;
    int64_t A_NODE = 0;
    int64_t PostAction = 0;
    uint32_t ArchiveAAFOnly = 0;
};
