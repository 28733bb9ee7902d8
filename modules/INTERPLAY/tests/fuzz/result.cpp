// Bytes as the result file of a forwarded vendor library: the reader, the
// merge into a fixed request (entries at -1 with and without segments, one
// ID twice, one entry done), compared with the plain double loop, then the
// result writer, compared with the document built in a DOM and serialized
// (writer_reference.h).
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "merge_reference.h"
#include "requestdata.h"
#include "resultxml.h"
#include "writer_reference.h"

namespace {

RequestData FixedRequest()
{
    RequestData d;
    auto entry = [](const char* id, int32_t status, int segments) {
        FileEntry f;
        f.ID = id;
        f.Filename = std::string("C:\\media\\") + id + ".mxf";
        f.Status = status;
        for (int i = 0; i < segments; ++i) {
            SegmentEntry s;
            s.PartialFilename = "D:\\out\\" + std::string(id) + "." + std::to_string(i);
            s.StartOffset = i * 100;
            s.EndOffset = i * 100 + 99;
            f.Segments.push_back(s);
        }
        return f;
    };
    d.Files = {entry("F0", -1, 0), entry("F1", -1, 2), entry("F2", -1, 1), entry("F1", -1, 0), entry("F3", 1, 1)};
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    RequestData forwarded;
    ForwardResultReader reader("OUT_fuzz.xml", forwarded);
    if (!reader.ReadForwardResult(bytes)) {
        if (reader.Error().empty())
            abort();
        return 0;
    }
    RequestData request = FixedRequest();
    RequestData plain = FixedRequest();
    std::vector<FileEntry> plainForwarded = forwarded.Files;
    MergeForwardedFiles(request.Files, forwarded.Files);
    mergeref::PlainMerge(plain.Files, plainForwarded);
    if (!mergeref::SameFiles(request.Files, plain.Files) || !mergeref::SameFiles(forwarded.Files, plainForwarded))
        abort();
    std::string out, reference;
    const bool written = ResultWriter(request).WriteResult(out);
    if (written != writerref::ResultText(request, reference) || (written && out != reference))
        abort();
    return 0;
}
