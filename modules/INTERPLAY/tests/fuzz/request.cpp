// Bytes as a request text (cut at the first NUL, as the host's text is):
// the request reader, then the result writer and the forwarded-request
// writer (every file left to the other vendor, on a fixed template) into
// memory, each giving the bytes the library's serializer gives for the
// same document built in a DOM (writer_reference.h). What the writers
// produce is read back: the result by the forwarded-result reader, the
// forwarded request by the request reader, each with as many files as were
// written. A text the request reader
// takes is also the other vendor's template file, under a fixed record of
// one file (whatever a request holds, a template may).
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "requestdata.h"
#include "requestxml.h"
#include "resultxml.h"
#include "writer_reference.h"

namespace {

std::string ScratchDir()
{
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/zel-request-fuzz-XXXXXX";
    if (!mkdtemp(dir.data()))
        abort();
    return dir;
}

// Writes the bytes to the file (replacing it) and returns its path.
std::string WriteFile(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0)
        abort();
    return path;
}

// The bytes as the template: a forwarded request is built on it for one
// file, or a reason given. (The template's own parameters may hold a
// Filelist, or entity references the forwarded request cannot declare: it
// is read back only to end without a crash.)
void BuildOnTemplate(const std::string& path, const std::string& bytes)
{
    RequestData record;
    FileEntry file;
    file.ID = "F1";
    file.Filename = "C:\\media\\f1.mxf";
    file.Status = -1;
    record.Files.push_back(file);
    record.VendorXML = WriteFile(path, bytes);
    RequestReader writer("", record, "log");
    std::string forwarded;
    const int code = writer.BuildForwardRequest(forwarded);
    if (code == 1 || (code == 2 && writer.Error().empty()))
        abort();
    std::string reference;
    if (code != writerref::ForwardText(record, reference) || (code == 0 && forwarded != reference))
        abort();
    if (code == 0) {
        if (forwarded.find("<ID>F1</ID>") == std::string::npos)
            abort();
        RequestData back;
        RequestReader again(forwarded.c_str(), back, "log");
        again.ParseRequest();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string dir = ScratchDir();
    static const std::string templ = WriteFile(
        dir + "/template.xml", "<DET><DETVendorParams><Velnor><Other a=\"1\">v</Other></Velnor></DETVendorParams></DET>");
    const std::string text(reinterpret_cast<const char*>(data), size);
    RequestData request;
    RequestReader reader(text.c_str(), request, "log");
    if (!reader.ParseRequest()) {
        if (reader.Error().empty())
            abort();
        return 0;
    }
    BuildOnTemplate(dir + "/fuzzed-template.xml", text);

    std::string result, reference;
    const bool written = ResultWriter(request).WriteResult(result);
    if (written != writerref::ResultText(request, reference) || (written && result != reference))
        abort();
    if (written) {
        RequestData back;
        ForwardResultReader resultReader("result", back);
        if (resultReader.ReadForwardResult(result) && back.Files.size() != request.Files.size())
            abort();
    }

    for (FileEntry& f : request.Files)
        f.Status = -1;
    request.VendorXML = templ;
    RequestReader writer("", request, "log");
    std::string forwarded;
    const int code = writer.BuildForwardRequest(forwarded);
    if (code == 1 && !request.Files.empty())
        abort();
    reference.clear();
    if (code != writerref::ForwardText(request, reference) || (code == 0 && forwarded != reference))
        abort();
    if (code == 0) {
        RequestData back;
        RequestReader again(forwarded.c_str(), back, "log");
        if (again.ParseRequest() && back.Files.size() != request.Files.size())
            abort();
    }
    return 0;
}
