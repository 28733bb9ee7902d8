// The request reader and the forwarded-request writer (see requestxml.h).
#include "requestxml.h"

#include <stdio.h>
#include <string.h>

#include "detxml.h"

using namespace xercesc;
using detxml::ChildText;
using detxml::FirstElement;

namespace {

// The backslash of a Windows path splits a partial file name into its
// directory and name; without one (or when empty) both take the whole text.
void SplitPartialFilename(SegmentEntry& segment)
{
    // For example, "D:\media\part.mxf" gives Directory "D:\media" and Name "part.mxf". "a\" gives
    // Directory "a" and an empty Name. "part.mxf" gives "part.mxf" for both.
    const std::string& path = segment.PartialFilename;
    const size_t slash = path.rfind('\\');
    if (slash == std::string::npos) {
        segment.Directory = path;
        segment.Name = path;
    } else {
        segment.Directory = path.substr(0, slash);
        segment.Name = path.substr(slash + 1);
    }
}

// Formats through long long, so -42 gives "-42"; the widest int64 value needs 20 characters, well
// inside the buffer.
std::string Decimal(int64_t value)
{
    char text[128];
    snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return text;
}

} // namespace

// Only the pointer to the request text is kept; the text is read again on each ParseRequest.
RequestReader::RequestReader(const char* requestText, RequestData& data, const std::string& logPath)
    : text_(requestText), data_(data), logPath_(logPath)
{
}

// Returns false so that a failing step can end with `return Fail(...)`.
bool RequestReader::Fail(const std::string& text)
{
    error_ = text;
    return false;
}

bool RequestReader::ParseRequest()
{
    // Clears an earlier failure so that Error() describes only this call.
    error_.clear();
    try {
        // A null request text is read as an empty document.
        const char* text = text_ ? text_ : "";
        // Refused before any parse (and so before any trace copy).
        const size_t length = strlen(text);
        // The length is taken before any parse; a text of exactly kMaxDocument bytes is still
        // accepted.
        if (length > doclimits::kMaxDocument)
            return Fail(detxml::TooLargeText("the request", length));
        detxml::HardenedParser parser;
        const DOMDocument* doc = parser.ParseMemory(text, length, "memory_buffer");
        detxml::Utf8 utf8;
        auto text8 = [&](const DOMNode* node, const XMLCh* name) { return utf8.Out(ChildText(node, name)); };

        const DOMElement* det = FirstElement(doc, u"DET");
        if (!det)
            return Fail("Unable to find DET XML Tag");
        const DOMElement* params = FirstElement(det, u"DETVendorParams");
        if (!params)
            return Fail("Unable to find DETVendorParams XML Tag");
        const DOMElement* velnor = FirstElement(params, u"Velnor");
        if (!velnor)
            return Fail("Unable to find Velnor XML Tag");

        // The vendor section: environments, then the four settings.
        const DOMElement* zel = FirstElement(velnor, u"ZEL");
        // The four ZEL settings are read only when there is at least one SERVER and every SERVER
        // has a DB. A SERVER without DB stops the loop, but the environments already queued stay.
        // For example, SERVER A with two DBs followed by SERVER B with none keeps A's two entries
        // and skips the settings.
        const std::vector<const DOMElement*> servers = detxml::AllElements(zel, u"SERVER");
        bool settings = !servers.empty();
        for (const DOMElement* server : servers) {
            const std::string name = utf8.Out(server->getAttribute(u"Name"));
            // The name and port are read once and shared by every DB of this server.
            const int32_t port = detxml::LeadingInt32(utf8.Out(server->getAttribute(u"Port")));
            const std::vector<const DOMElement*> dbs = detxml::AllElements(server, u"DB");
            if (dbs.empty()) {
                settings = false;
                break;
            }
            for (const DOMElement* db : dbs) {
                ServerEnvironment env;
                env.ServerName = name;
                env.Port = port;
                // Only the exact attribute text "true" marks a default.
                env.IsDefault = utf8.Out(db->getAttribute(u"Default")) == "true" ? 1 : 0;
                env.DBName = utf8.Out(db->getAttribute(u"Name"));
                env.ServerID = utf8.Out(db->getAttribute(u"ServerID"));
                env.AppKey = utf8.Out(db->getAttribute(u"AppKey"));
                // Pushing defaults to the front reverses them: defaults D1 then D2, with N not a
                // default, give D2, D1, N.
                if (env.IsDefault)
                    data_.Servers.push_front(std::move(env));
                else
                    data_.Servers.push_back(std::move(env));
            }
        }
        if (settings) {
            data_.TemporaryDirectoryForArchive = text8(zel, u"TemporaryDirectoryForArchive");
            data_.Trace = text8(zel, u"Trace");
            data_.IgnoreNotFound = text8(zel, u"IgnoreNotFound");
            data_.MakeFullScan = text8(zel, u"MakeFullScan");
        }

        // VendorXML names the template that BuildForwardRequest parses later.
        if (const DOMElement* dispatcher = FirstElement(params, u"Dispatcher")) {
            data_.VendorDLL = text8(dispatcher, u"VendorDLL");
            data_.VendorXML = text8(dispatcher, u"VendorXML");
            data_.VendorArchitecture = detxml::LeadingInt32(text8(dispatcher, u"VendorArchitecture"));
            data_.HasDispatcher = 1;
        } else {
            data_.HasDispatcher = 0;
        }

        // A missing SessionID or JobID leaves the value the record already held.
        if (const DOMElement* session = FirstElement(det, u"SessionID"))
            data_.SessionID = utf8.Out(detxml::NodeText(session));
        if (const DOMElement* job = FirstElement(det, u"JobID"))
            data_.JobID = utf8.Out(detxml::NodeText(job));

        // Only the text "1" sets the flag. Any other text keeps the earlier value, while a missing
        // element resets it to 0.
        if (const DOMElement* best = FirstElement(det, u"BestEffortRestore")) {
            if (utf8.Out(detxml::NodeText(best)) == "1")
                data_.BestEffortRestore = 1;
        } else {
            data_.BestEffortRestore = 0;
        }

        if (const DOMElement* am = FirstElement(det, u"FromAvidAM")) {
            data_.A_NODE = detxml::LeadingInt64(text8(am, u"A_NODE"));
            data_.PostAction = detxml::LeadingInt64(text8(am, u"PostAction"));
            data_.FromAvidAM = 1;
            // Any non-empty ArchiveAAFOnly text, "0" included, gives 1.
            data_.ArchiveAAFOnly = text8(am, u"ArchiveAAFOnly").empty() ? 0 : 1;
        } else {
            data_.FromAvidAM = 0;
            data_.ArchiveAAFOnly = 0;
        }

        // Without Metadata, the name and ID keep their earlier values.
        if (const DOMElement* metadata = FirstElement(det, u"Metadata")) {
            data_.MetadataName = text8(metadata, u"Name");
            data_.MetadataID = text8(metadata, u"ID");
        }

        if (const DOMElement* filelist = FirstElement(det, u"Filelist")) {
            const std::vector<const DOMElement*> files = detxml::AllElements(filelist, u"File");
            // New entries are appended after any Files already in the record.
            data_.Files.reserve(data_.Files.size() + files.size());
            for (const DOMElement* file : files) {
                FileEntry entry;
                entry.ClipID = utf8.Out(file->getAttribute(u"ClipID"));
                entry.ID = text8(file, u"ID");
                entry.Filename = text8(file, u"Filename");
                entry.Resolution = text8(file, u"Resolution");
                entry.Segments = detxml::ReadSegments(file, utf8, false);
                for (SegmentEntry& segment : entry.Segments)
                    SplitPartialFilename(segment);
                data_.Files.push_back(std::move(entry));
            }
        }
        // AssetReference is cleared on every successful read; the request never supplies it.
        data_.AssetReference.clear();
        return true;
    } catch (...) {
        return Fail(detxml::CurrentErrorText("Exception message is: \n", "\n"));
    }
}

// Returns 0 with `bytes` filled, 1 with `bytes` untouched, or 2 with the reason in error_.
int RequestReader::BuildForwardRequest(std::string& bytes)
{
    error_.clear();
    try {
        detxml::Utf8 utf8;
        auto x = [&](const std::string& text) { return utf8.In(text); };

        // The template: the other vendor library's parameters.
        detxml::HardenedParser parser;
        const DOMDocument* templ = nullptr;
        try {
            // The template is parsed before the -1 entries are counted, so an unreadable template
            // gives 2 even when there is nothing to forward. An exception without an XML message
            // is rethrown to the outer handler.
            templ = parser.ParseFile(data_.VendorXML);
        } catch (...) {
            std::string why;
            if (!detxml::CurrentXmlMessage(why))
                throw;
            error_ = "Failed to parse " + data_.VendorXML + ": " + why;
            return 2;
        }
        const DOMElement* templDet = FirstElement(templ, u"DET");
        if (!templDet) {
            error_ = "Unable to find DET XML Tag in " + data_.VendorXML;
            return 2;
        }
        const DOMElement* templParams = FirstElement(templDet, u"DETVendorParams");
        if (!templParams) {
            error_ = "Unable to find DETVendorParams XML Tag in " + data_.VendorXML;
            return 2;
        }

        // The new root DET gets a deep copy of the template's DETVendorParams, then Metadata,
        // SessionID, an optional BestEffortRestore and JobID, in that order.
        detxml::Owned<DOMDocument> doc(detxml::LsImplementation()->createDocument(nullptr, u"DET", nullptr));
        DOMElement* det = doc->getDocumentElement();
        det->appendChild(doc->importNode(templParams, true));

        DOMElement* metadata = detxml::AppendChild(doc.get(), det, u"Metadata");
        detxml::AppendChild(doc.get(), metadata, u"ID", x(data_.MetadataID).c_str());
        detxml::AppendChild(doc.get(), metadata, u"Name", x(data_.MetadataName).c_str());
        detxml::AppendChild(doc.get(), det, u"SessionID", x(data_.SessionID).c_str());
        if (data_.BestEffortRestore == 1)
            detxml::AppendChild(doc.get(), det, u"BestEffortRestore", u"1");
        detxml::AppendChild(doc.get(), det, u"JobID", x(data_.JobID).c_str());

        // Only entries left at -1 by the vendor are forwarded; with none, 1 is returned before
        // anything is serialised.
        size_t written = 0;
        for (const FileEntry& entry : data_.Files)
            written += entry.Status == -1 ? 1 : 0;
        if (written == 0)
            return 1;
        // The serializer ends the document with the root's end tag; the
        // Filelist, the root's last child, is written before it as the
        // serializer would write it, without a DOM of its entries.
        const std::string document = detxml::SerialiseToBytes(doc.get());
        // rfind finds the last "</DET>", which is the root's end tag.
        const size_t rootEnd = document.rfind("</DET>");
        if (rootEnd == std::string::npos)
            throw detxml::XmlRefused{"The serializer wrote no end of DET"};
        std::string filelist;
        detxml::ElementWriter w(filelist);
        // Every forwarded File carries the record's MetadataID as its ClipID, not the entry's own
        // ClipID.
        const std::u16string clipId = x(data_.MetadataID);
        w.Open(u"Filelist");
        for (const FileEntry& entry : data_.Files) {
            if (entry.Status != -1)
                continue;
            w.Open(u"File", u"ClipID", clipId.c_str());
            w.Element(u"ID", x(entry.ID).c_str());
            w.Element(u"Filename", x(entry.Filename).c_str());
            if (!entry.Segments.empty()) {
                w.Open(u"Segments");
                for (const SegmentEntry& seg : entry.Segments) {
                    w.Open(u"Segment");
                    // Offsets are written as decimal text, for example 0 and 1048575.
                    w.Element(u"StartOffset", x(Decimal(seg.StartOffset)).c_str());
                    w.Element(u"EndOffset", x(Decimal(seg.EndOffset)).c_str());
                    w.Element(u"PartialFilename", x(seg.PartialFilename).c_str());
                    w.Close(u"Segment");
                }
                w.Close(u"Segments");
            }
            w.Close(u"File");
        }
        w.Close(u"Filelist");
        // The Filelist is spliced in just before the root's end tag. For example,
        // "…<JobID>7</JobID></DET>" becomes "…<JobID>7</JobID><Filelist>…</Filelist></DET>".
        bytes.reserve(document.size() + filelist.size());
        // assign replaces anything `bytes` held before.
        bytes.assign(document, 0, rootEnd);
        bytes += filelist;
        bytes.append(document, rootEnd, std::string::npos);
        return 0;
    } catch (...) {
        error_ = detxml::CurrentErrorText("ErrorMsg: ");
        return 2;
    }
}

int RequestReader::WriteForwardRequest(const std::string& path)
{
    std::string bytes;
    // Codes 1 and 2 pass through unchanged, and the file is written only for 0.
    const int code = BuildForwardRequest(bytes);
    if (code != 0)
        return code;
    std::string why;
    // A failed write gives code 2, with the writer's reason after the "ErrorMsg: " prefix.
    if (!detxml::WritePrivateFile(path, bytes, why)) {
        error_ = "ErrorMsg: " + why;
        return 2;
    }
    return 0;
}
