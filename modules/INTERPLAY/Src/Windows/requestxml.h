// The request document: its reader into RequestData, and the writer of the
// request handed on to another vendor library (the forwarded request, built
// on that library's template). Parsing goes through the hardened set-up of
// detxml.h.
#pragma once

#include <string>

#include "requestdata.h"

class RequestReader {
public:
    // The request text (NUL-terminated; it must outlive the reader), the
    // record it fills or writes, and the request's log path.
    RequestReader(const char* requestText, RequestData& data, const std::string& logPath);

    // Reads the document into the record (appending to Files and Servers).
    // False with the reason in Error(): a text longer than
    // doclimits::kMaxDocument, refused unread ("Document refused: the
    // request holds <n> bytes, ..."), a missing DET, DETVendorParams or
    // Velnor ("Unable to find <name> XML Tag"), a document the library or
    // the parser's bounds refuse ("Exception message is: \n<message>\n"),
    // anything else ("Unexpected Exception \n").
    bool ParseRequest();

    // The forwarded request for the file entries at -1, on the template the
    // record's VendorXML names. 0 written to `path` (privately), 1 no file
    // entry at -1 (nothing written), 2 failure (reason in Error(); a
    // template that cannot be read gives "Failed to parse <VendorXML>: "
    // and why).
    int WriteForwardRequest(const std::string& path);
    // The same document as bytes (UTF-8, with its XML declaration).
    int BuildForwardRequest(std::string& bytes);

    const std::string& Error() const { return error_; }
    const std::string& LogPath() const { return logPath_; }

private:
    bool Fail(const std::string& text);

    const char* text_;
    RequestData& data_;
    std::string logPath_;
    std::string error_;
};
