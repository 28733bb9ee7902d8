// interplay_xmlbench result REQUEST OUT: reads the request file into the
// request's record, sets every file's and segment's status, writes the
// result text to OUT.
// interplay_xmlbench merge N DIR: writes a result file of N files (a third
// with two segments) in DIR, then times reading it and merging it into N
// entries at -1, and the merge alone, indexed and as the plain double loop.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "merge_reference.h"
#include "requestdata.h"
#include "requestxml.h"
#include "resultxml.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int Result(const char* requestPath, const char* outPath)
{
    // The request in one read, as a host hands its text over.
    std::string text;
    if (FILE* f = std::fopen(requestPath, "rb")) {
        char block[1 << 16];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, f)) > 0)
            text.append(block, n);
        std::fclose(f);
    }
    RequestData data;
    RequestReader reader(text.c_str(), data, "log");
    if (!reader.ParseRequest()) {
        std::fprintf(stderr, "%s\n", reader.Error().c_str());
        return 1;
    }
    for (FileEntry& f : data.Files) {
        f.Status = 1;
        for (SegmentEntry& seg : f.Segments)
            seg.Status = 1;
    }
    std::string out;
    if (!ResultWriter(data).WriteResult(out))
        return 1;
    FILE* f = std::fopen(outPath, "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0)
        return 1;
    return 0;
}

int Merge(long n, const std::string& dir)
{
    RequestData request, vendor;
    for (long i = 0; i < n; ++i) {
        FileEntry f;
        f.ID = "060a2b340101010101010f0013-" + std::to_string(i);
        f.Filename = "C:\\media\\clip " + std::to_string(i) + ".mxf";
        f.Status = -1;
        if (i % 3 == 0)
            for (int k = 0; k < 2; ++k) {
                SegmentEntry seg;
                seg.PartialFilename = "D:\\out\\part" + std::to_string(i) + "_" + std::to_string(k) + ".bin";
                seg.StartOffset = k * 1000000;
                seg.EndOffset = k * 1000000 + 999999;
                f.Segments.push_back(seg);
            }
        request.Files.push_back(f);
        f.Status = 1;
        for (SegmentEntry& seg : f.Segments)
            seg.Status = 1;
        vendor.Files.push_back(f);
    }
    std::string text;
    if (!ResultWriter(vendor).WriteResult(text))
        return 1;
    const std::string path = dir + "/OUT_bench.xml";
    std::ofstream(path, std::ios::binary) << text;

    RequestData plainRequest = request;
    auto t0 = std::chrono::steady_clock::now();
    RequestData forwarded;
    ForwardResultReader reader(path, forwarded);
    if (!reader.ReadForwardResult()) {
        std::fprintf(stderr, "%s\n", reader.Error().c_str());
        return 1;
    }
    const double read = Seconds(t0);
    RequestData plainForwarded = forwarded;
    t0 = std::chrono::steady_clock::now();
    MergeForwardedFiles(request.Files, forwarded.Files);
    const double merge = Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    mergeref::PlainMerge(plainRequest.Files, plainForwarded.Files);
    const double plain = Seconds(t0);
    if (!mergeref::SameFiles(request.Files, plainRequest.Files))
        return 1;
    for (const FileEntry& f : request.Files)
        if (f.Status != 1)
            return 1;
    std::printf("%.6f %.6f %.6f\n", read, merge, plain);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "result" && argc == 4)
        return Result(argv[2], argv[3]);
    if (mode == "merge" && argc == 4)
        return Merge(std::atol(argv[2]), argv[3]);
    std::fprintf(stderr, "usage: %s result REQUEST OUT | merge N DIR\n", argv[0]);
    return 2;
}
