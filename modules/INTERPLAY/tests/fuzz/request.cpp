// Bytes as a request text (cut at the first NUL, as the host's text is):
// the request reader, then the result writer and the forwarded-request
// writer (every file left to the other vendor, on a fixed template) into
// memory. What the writers produce is read back: the result by the
// forwarded-result reader, the forwarded request by the request reader,
// each with as many files as were written.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "requestdata.h"
#include "requestxml.h"
#include "resultxml.h"

namespace {

std::string TemplatePath()
{
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/zel-request-fuzz-XXXXXX";
    if (!mkdtemp(dir.data()))
        abort();
    const std::string path = dir + "/template.xml";
    FILE* f = fopen(path.c_str(), "w");
    if (!f)
        abort();
    fputs("<DET><DETVendorParams><Velnor><Other a=\"1\">v</Other></Velnor></DETVendorParams></DET>", f);
    fclose(f);
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string templ = TemplatePath();
    const std::string text(reinterpret_cast<const char*>(data), size);
    RequestData request;
    RequestReader reader(text.c_str(), request, "log");
    if (!reader.ParseRequest()) {
        if (reader.Error().empty())
            abort();
        return 0;
    }

    std::string result;
    if (ResultWriter(request).WriteResult(result)) {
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
    if (code == 0) {
        RequestData back;
        RequestReader again(forwarded.c_str(), back, "log");
        if (again.ParseRequest() && back.Files.size() != request.Files.size())
            abort();
    }
    return 0;
}
