// The result writer, the forwarded-result reader and the merge (see
// resultxml.h).
#include "resultxml.h"

#include <stdio.h>

#include <string_view>
#include <unordered_map>

#include "detxml.h"

using namespace xercesc;

namespace {

// Decimal text of a value, turned into the UTF-16 text the writer takes. 128 bytes hold any long
// long, whose longest text, sign included, is 20 characters.
std::u16string Number(detxml::Utf8& utf8, long long value)
{
    char text[128];
    snprintf(text, sizeof text, "%lld", value);
    return utf8.In(text);
}

// About the bytes the result text of these files takes: the markup of each
// entry and its texts, an eighth more for escaped characters.
size_t ResultSizeHint(const RequestData& data)
{
    // 64 bytes cover the DET and Filelist markup, and each file adds 80. For example, one file
    // with a 10-character ID and a 30-character file name has texts of 40, giving 64 + 80 + 40 + 5
    // = 189 bytes before any segments. The result is only a reserve, so a low guess costs a
    // reallocation rather than a failure.
    size_t n = 64;
    for (const FileEntry& entry : data.Files) {
        const size_t texts = entry.ID.size() + entry.Filename.size();
        n += 80 + texts + texts / 8;
        for (const SegmentEntry& seg : entry.Segments)
            n += 160 + seg.PartialFilename.size() + seg.PartialFilename.size() / 8;
        if (!entry.Segments.empty())
            n += 24;
    }
    return n;
}

} // namespace

bool ResultWriter::WriteResult(std::string& out)
{
    try {
        // The document the serializer would write for the DET element built
        // in a DOM, written directly: a request of many entries costs the
        // room of its text, not a DOM of hundreds of bytes per element.
        detxml::Utf8 utf8;
        // The text is built in bytes and swapped into out only at the end, so a throw anywhere
        // below leaves out as it was.
        std::string bytes;
        bytes.reserve(ResultSizeHint(*data_));
        detxml::ElementWriter w(bytes);
        w.Open(u"DET");
        // With no files the Filelist is one empty element. Otherwise it is opened here and closed
        // after the loop, so the two tests must stay in step.
        if (data_->Files.empty())
            w.Element(u"Filelist", nullptr);
        else
            w.Open(u"Filelist");
        for (const FileEntry& entry : data_->Files) {
            w.Open(u"File");
            w.Element(u"ID", utf8.In(entry.ID).c_str());
            w.Element(u"Filename", utf8.In(entry.Filename).c_str());
            w.Element(u"Status", Number(utf8, entry.Status).c_str());
            // A file without segments gets no Segments element at all.
            if (!entry.Segments.empty()) {
                w.Open(u"Segments");
                for (const SegmentEntry& seg : entry.Segments) {
                    w.Open(u"Segment");
                    w.Element(u"StartOffset", Number(utf8, seg.StartOffset).c_str());
                    w.Element(u"EndOffset", Number(utf8, seg.EndOffset).c_str());
                    w.Element(u"PartialFilename", utf8.In(seg.PartialFilename).c_str());
                    w.Element(u"Status", Number(utf8, seg.Status).c_str());
                    w.Close(u"Segment");
                }
                w.Close(u"Segments");
            }
            w.Close(u"File");
        }
        if (!data_->Files.empty())
            w.Close(u"Filelist");
        w.Close(u"DET");
        out.swap(bytes);
        return true;
    } catch (...) {
        fputs(detxml::CurrentErrorText("Exception message is: \n", "\n").c_str(), stdout);
        return false;
    }
}

bool ForwardResultReader::ReadForwardResult()
{
    return ReadDocument(nullptr);
}

bool ForwardResultReader::ReadForwardResult(const std::string& bytes)
{
    return ReadDocument(&bytes);
}

bool ForwardResultReader::ReadDocument(const std::string* bytes)
{
    // Cleared so that Error() tells only of this call.
    error_.clear();
    try {
        detxml::HardenedParser parser;
        // A document in memory is named by path_ in the parser's messages.
        const DOMDocument* doc = bytes ? parser.ParseMemory(bytes->data(), bytes->size(), path_.c_str())
                                       : parser.ParseFile(path_);
        const DOMElement* det = detxml::FirstElement(doc, u"DET");
        if (!det) {
            error_ = "Unable to find DET XML Tag in " + path_;
            return false;
        }
        const DOMElement* filelist = detxml::FirstElement(det, u"Filelist");
        if (!filelist) {
            error_ = "Unable to find Filelist XML Tag in " + path_;
            return false;
        }
        detxml::Utf8 utf8;
        auto text8 = [&](const DOMNode* node, const XMLCh* name) { return utf8.Out(detxml::ChildText(node, name)); };
        const std::vector<const DOMElement*> files = detxml::AllElements(filelist, u"File");
        // Entries are appended to what target_ already holds. Entries pushed before an exception
        // stay there.
        target_.Files.reserve(target_.Files.size() + files.size());
        for (const DOMElement* file : files) {
            FileEntry entry;
            entry.ID = text8(file, u"ID");
            entry.Filename = text8(file, u"Filename");
            entry.Status = detxml::LeadingInt32(text8(file, u"Status"));
            entry.Segments = detxml::ReadSegments(file, utf8, true);
            target_.Files.push_back(std::move(entry));
        }
        return true;
    } catch (...) {
        error_ = detxml::CurrentErrorText("ErrorMsg: ");
        return false;
    }
}

void MergeForwardedFiles(std::vector<FileEntry>& own, std::vector<FileEntry>& forwarded)
{
    // Only own entries at -1 take anything. With none of them, or with nothing forwarded, no index
    // is built.
    bool waiting = false;
    for (const FileEntry& entry : own)
        if (entry.Status == -1) {
            waiting = true;
            break;
        }
    if (!waiting || forwarded.empty())
        return;
    // The forwarded entries of each ID, in their order. The merge never
    // changes an ID, so the keys stay valid.
    std::unordered_map<std::string_view, std::vector<size_t>> byId;
    byId.reserve(forwarded.size());
    for (size_t i = 0; i < forwarded.size(); ++i)
        byId[forwarded[i].ID].push_back(i);
    for (FileEntry& entry : own) {
        if (entry.Status != -1)
            continue;
        const auto found = byId.find(entry.ID);
        if (found == byId.end())
            continue;
        // Every match is applied in order, so the last match's status wins and segments are
        // exchanged in turn. For example, take own segments S and matches F1 holding A and F2
        // holding B: after F1, own holds A and F1 holds S; after F2, own holds B and F2 holds A.
        // If F1 had no segments, own is left empty and F2 is not exchanged.
        for (const size_t i : found->second) {
            entry.Status = forwarded[i].Status;
            if (!entry.Segments.empty())
                entry.Segments.swap(forwarded[i].Segments);
        }
    }
}
