// The result text and the forwarded request built as whole DOM documents
// and written by the XML library's serializer: the reference the writers,
// which write their File lists without a DOM, are checked against byte for
// byte (tests and fuzz target).
#pragma once

#include <stdio.h>

#include <string>

#include "detxml.h"
#include "requestdata.h"

namespace writerref {

// The result text: true with `out` set, false when the library fails.
inline bool ResultText(const RequestData& data, std::string& out)
{
    using namespace xercesc;
    // Any exception the library throws while building or serialising ends in the catch below, so a
    // failed build returns false and leaves `out` as the caller gave it.
    try {
        detxml::Utf8 utf8;
        // Turns a 64-bit number into decimal text and then into the library's UTF-16 string, so
        // 4294967296 becomes "4294967296" and INT64_MIN keeps its minus sign.
        auto number = [&](long long value) { return utf8.In(std::to_string(value)); };
        // The document has no namespace and its root element is DET; Owned releases the document
        // when the scope ends, on the exception path too.
        detxml::Owned<DOMDocument> doc(detxml::LsImplementation()->createDocument(nullptr, u"DET", nullptr));
        DOMElement* det = doc->getDocumentElement();
        DOMElement* filelist = detxml::AppendChild(doc.get(), det, u"Filelist");
        for (const FileEntry& entry : data.Files) {
            DOMElement* file = doc->createElement(u"File");
            detxml::AppendChild(doc.get(), file, u"ID", utf8.In(entry.ID).c_str());
            detxml::AppendChild(doc.get(), file, u"Filename", utf8.In(entry.Filename).c_str());
            detxml::AppendChild(doc.get(), file, u"Status", number(entry.Status).c_str());
            // A File without segments gets no Segments element at all, not an empty one; the
            // writer under test has to match this.
            if (!entry.Segments.empty()) {
                DOMElement* segments = doc->createElement(u"Segments");
                for (const SegmentEntry& seg : entry.Segments) {
                    DOMElement* segment = doc->createElement(u"Segment");
                    detxml::AppendChild(doc.get(), segment, u"StartOffset", number(seg.StartOffset).c_str());
                    detxml::AppendChild(doc.get(), segment, u"EndOffset", number(seg.EndOffset).c_str());
                    detxml::AppendChild(doc.get(), segment, u"PartialFilename", utf8.In(seg.PartialFilename).c_str());
                    detxml::AppendChild(doc.get(), segment, u"Status", number(seg.Status).c_str());
                    segments->appendChild(segment);
                }
                file->appendChild(segments);
            }
            filelist->appendChild(file);
        }
        // Serialising the root element rather than the document gives text that starts at <DET>,
        // with no XML declaration, as the expected result texts in the tests do.
        out = detxml::SerialiseToBytes(det);
        return true;
    } catch (...) {
        return false;
    }
}

// The forwarded request on the template file the record names: 0 with
// `out` set, 1 no file at -1, 2 the template or the library fails.
inline int ForwardText(const RequestData& data, std::string& out)
{
    using namespace xercesc;
    try {
        detxml::Utf8 utf8;
        // Every text field goes through this UTF-8 to UTF-16 conversion; invalid UTF-8 may throw
        // here, which the catch turns into 2.
        auto x = [&](const std::string& text) { return utf8.In(text); };
        // When the template has no DET root or no DETVendorParams child, the FirstElement chain
        // yields null and the function returns 2 before any document is built.
        detxml::HardenedParser parser;
        const DOMElement* templParams =
            detxml::FirstElement(detxml::FirstElement(parser.ParseFile(data.VendorXML), u"DET"), u"DETVendorParams");
        if (!templParams)
            return 2;
        detxml::Owned<DOMDocument> doc(detxml::LsImplementation()->createDocument(nullptr, u"DET", nullptr));
        DOMElement* det = doc->getDocumentElement();
        // The whole DETVendorParams subtree of the template is deep-copied, with its attributes,
        // text, comments, processing instructions and CDATA. Its place as DET's first child makes
        // Metadata the second element and JobID the fifth.
        det->appendChild(doc->importNode(templParams, true));
        DOMElement* metadata = detxml::AppendChild(doc.get(), det, u"Metadata");
        detxml::AppendChild(doc.get(), metadata, u"ID", x(data.MetadataID).c_str());
        detxml::AppendChild(doc.get(), metadata, u"Name", x(data.MetadataName).c_str());
        detxml::AppendChild(doc.get(), det, u"SessionID", x(data.SessionID).c_str());
        // Only the exact value 1 writes the element; 0 or any other value leaves it out.
        if (data.BestEffortRestore == 1)
            detxml::AppendChild(doc.get(), det, u"BestEffortRestore", u"1");
        detxml::AppendChild(doc.get(), det, u"JobID", x(data.JobID).c_str());
        DOMElement* filelist = detxml::AppendChild(doc.get(), det, u"Filelist");
        // Every forwarded File takes the request's MetadataID as its ClipID, whatever ClipID the
        // entry itself holds.
        const std::u16string clipId = x(data.MetadataID);
        size_t written = 0;
        for (const FileEntry& entry : data.Files) {
            // Only entries whose Status is -1 are forwarded. Their Status, and the Status of their
            // segments, are not written.
            if (entry.Status != -1)
                continue;
            DOMElement* file = detxml::AppendChild(doc.get(), filelist, u"File");
            file->setAttribute(u"ClipID", clipId.c_str());
            detxml::AppendChild(doc.get(), file, u"ID", x(entry.ID).c_str());
            detxml::AppendChild(doc.get(), file, u"Filename", x(entry.Filename).c_str());
            if (!entry.Segments.empty()) {
                DOMElement* segments = detxml::AppendChild(doc.get(), file, u"Segments");
                for (const SegmentEntry& seg : entry.Segments) {
                    DOMElement* segment = detxml::AppendChild(doc.get(), segments, u"Segment");
                    detxml::AppendChild(doc.get(), segment, u"StartOffset", x(std::to_string(seg.StartOffset)).c_str());
                    detxml::AppendChild(doc.get(), segment, u"EndOffset", x(std::to_string(seg.EndOffset)).c_str());
                    detxml::AppendChild(doc.get(), segment, u"PartialFilename", x(seg.PartialFilename).c_str());
                }
            }
            ++written;
        }
        // With no entry at -1 the result is 1 and `out` stays untouched, even though a document
        // was already built.
        if (written == 0)
            return 1;
        // Here the whole document is serialised, unlike in ResultText; the test expects the
        // forwarded request to begin with an XML declaration naming UTF-8.
        out = detxml::SerialiseToBytes(doc.get());
        return 0;
    } catch (...) {
        return 2;
    }
}

} // namespace writerref
