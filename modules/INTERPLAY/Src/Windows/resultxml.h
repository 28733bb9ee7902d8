// The result document: its writer (the text the host fetches), the reader
// of the result file a forwarded vendor library leaves, and the merge of
// that result into the request's own file list.
#pragma once

#include <string>
#include <vector>

#include "requestdata.h"

class ResultWriter {
public:
    explicit ResultWriter(const RequestData& data) : data_(&data) {}

    // Replaces `out` with the serialised DET element (no declaration, no
    // line breaks, UTF-8). False after a failure of the XML library, which
    // is written to standard output; `out` is then unchanged.
    bool WriteResult(std::string& out);

private:
    const RequestData* data_;
};

class ForwardResultReader {
public:
    // The result file's path and the record that receives its files.
    ForwardResultReader(const std::string& path, RequestData& target) : path_(path), target_(target) {}

    // Appends one FileEntry per File below the first Filelist below the
    // first DET (ID, Filename, Status, segments with their offsets, partial
    // file names and statuses). False with the reason in Error(): "Unable to
    // find <name> XML Tag in <path>", "ErrorMsg: <message>" for a document
    // the library refuses, "Unexpected Exception \n".
    bool ReadForwardResult();
    // The same on a document in memory (named `path` in messages).
    bool ReadForwardResult(const std::string& bytes);

    const std::string& Error() const { return error_; }

private:
    bool ReadDocument(const std::string* bytes);

    std::string path_;
    RequestData& target_;
    std::string error_;
};

// The merge of a forwarded result: every entry of `own` at -1 takes, from
// each entry of `forwarded` with the same ID in their order, the status and
// (when it has segments) exchanges its segments with it. An index by ID
// keeps it linear; the exchanges are those of the plain double loop, in the
// same order.
void MergeForwardedFiles(std::vector<FileEntry>& own, std::vector<FileEntry>& forwarded);
