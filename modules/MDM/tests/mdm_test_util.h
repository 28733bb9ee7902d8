// Shared pieces of the multiplexer's tests: a log recorder, in-memory
// producers and consumers, and a builder of native streams.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "zel/mdm.h"

namespace mdmtest {

struct LogLine {
    std::string file;
    uint32_t line;
    int severity;
    std::string text;
};

struct LogRecorder {
    std::vector<LogLine> lines;
    ZelRetCode answer = 0;
    static ZelRetCode cb(void* user, const char* file, uint32_t line, ZelLogSeverity sev,
                         const char* text)
    {
        auto* r = static_cast<LogRecorder*>(user);
        r->lines.push_back({file ? file : "", line, static_cast<int>(sev), text});
        return r->answer;
    }
    bool has(const std::string& text) const
    {
        for (auto& l : lines)
            if (l.text == text)
                return true;
        return false;
    }
    bool contains(const std::string& piece) const
    {
        for (auto& l : lines)
            if (l.text.find(piece) != std::string::npos)
                return true;
        return false;
    }
    std::string all() const
    {
        std::string s;
        for (auto& l : lines)
            s += l.text + "\n";
        return s;
    }
};

// Big-endian native stream builder.
struct Stream {
    std::vector<uint8_t> bytes;
    Stream& word(uint32_t v)
    {
        uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        bytes.insert(bytes.end(), b, b + 4);
        return *this;
    }
    Stream& block(uint32_t id, uint32_t value) { return word(id).word(value); }
    Stream& data(const std::string& payload)
    {
        block(4, static_cast<uint32_t>(payload.size()));
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return *this;
    }
    Stream& raw(const std::string& s)
    {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    // A whole tag: start, the pieces as data blocks, end of data, end of tag.
    Stream& tag(uint32_t tag, const std::vector<std::string>& pieces, uint32_t status = 0)
    {
        block(3, tag);
        for (auto& p : pieces)
            data(p);
        return block(5, 0).block(6, status);
    }
};

// The objects of one native stream (a session): id, tags with their data,
// status.
struct StreamObject {
    uint32_t id;
    std::vector<std::pair<uint32_t, std::string>> tags;
    uint32_t status;
};

inline std::vector<StreamObject> stream_objects(const std::vector<uint8_t>& s)
{
    std::vector<StreamObject> out;
    size_t p = 0;
    auto word = [&](size_t at) {
        return uint32_t(s[at]) << 24 | uint32_t(s[at + 1]) << 16 | uint32_t(s[at + 2]) << 8 | s[at + 3];
    };
    while (p + 8 <= s.size()) {
        uint32_t id = word(p), v = word(p + 4);
        p += 8;
        if (id == 2)
            out.push_back({v, {}, 0});
        else if (id == 3)
            out.back().tags.push_back({v, ""});
        else if (id == 4) {
            out.back().tags.back().second.append(reinterpret_cast<const char*>(&s[p]), v);
            p += v;
        } else if (id == 7)
            out.back().status = v;
    }
    return out;
}

// What a test's callbacks find in the record's user data.
struct Io {
    // producers by tag: the pieces each call delivers, then 0 bytes
    std::map<uint32_t, std::vector<std::string>> pieces;
    std::map<uint32_t, size_t> next;
    std::map<uint32_t, size_t> within; // bytes of the current piece already given
    std::map<uint32_t, MdmRetCode> failWith; // a producer that fails at once
    // input stream for IN tag 0
    std::vector<uint8_t> input;
    size_t inputPos = 0;
    size_t maxPiece = SIZE_MAX; // largest delivery of the stream reader
    // output
    std::vector<uint8_t> out;
    std::vector<uint32_t> outCalls;
    std::map<uint32_t, std::string> perTag;
    std::vector<uint32_t> endCalls; // tags whose end of data was offered
    uint32_t takeAtMost = UINT32_MAX;
    int failAfter = -1; // OUT fails with failCode once this many calls passed
    MdmRetCode failCode = 3;
    int calls = 0;
};

inline Io* io_of(void* record)
{
    return static_cast<Io*>(static_cast<MdmCallbackRecord*>(record)->userData);
}

inline MdmRetCode piece_producer(uint32_t tag, void* record, void** data, uint32_t count,
                                 uint32_t* done, uint32_t)
{
    Io* io = io_of(record);
    *done = 0;
    auto f = io->failWith.find(tag);
    if (f != io->failWith.end())
        return f->second;
    auto& v = io->pieces[tag];
    size_t& i = io->next[tag];
    size_t& at = io->within[tag];
    if (i >= v.size())
        return MDM_RC_OK;
    const std::string& p = v[i];
    size_t left = p.size() - at;
    uint32_t n = static_cast<uint32_t>(left < count ? left : count);
    memcpy(*data, p.data() + at, n);
    at += n;
    if (at == p.size()) {
        i++;
        at = 0;
    }
    *done = n;
    return MDM_RC_OK;
}

inline MdmRetCode stream_reader(uint32_t, void* record, void** data, uint32_t count,
                                uint32_t* done, uint32_t)
{
    Io* io = io_of(record);
    size_t left = io->input.size() - io->inputPos;
    size_t n = left < count ? left : count;
    if (n > io->maxPiece)
        n = io->maxPiece;
    if (n)
        memcpy(*data, io->input.data() + io->inputPos, n);
    io->inputPos += n;
    *done = static_cast<uint32_t>(n);
    return MDM_RC_OK;
}

inline MdmRetCode recording_consumer(uint32_t tag, void* record, void** data, uint32_t count,
                                     uint32_t* done, uint32_t)
{
    Io* io = io_of(record);
    *done = 0;
    if (io->failAfter >= 0 && io->calls >= io->failAfter) {
        io->calls++;
        return io->failCode;
    }
    io->calls++;
    io->outCalls.push_back(count);
    if (count == 0) {
        io->endCalls.push_back(tag);
        return MDM_RC_OK;
    }
    uint32_t n = count < io->takeAtMost ? count : io->takeAtMost;
    const uint8_t* p = static_cast<const uint8_t*>(*data);
    io->out.insert(io->out.end(), p, p + n);
    io->perTag[tag].append(reinterpret_cast<const char*>(p), n);
    *done = n;
    return MDM_RC_OK;
}

struct EventRecorder {
    std::vector<MdmEvent> events;
    MdmRetCode answer = 0;
    static MdmRetCode cb(void* user, MdmEvent* ev)
    {
        auto* r = static_cast<EventRecorder*>(user);
        r->events.push_back(*ev);
        return r->answer;
    }
    std::vector<uint32_t> types() const
    {
        std::vector<uint32_t> t;
        for (auto& e : events)
            t.push_back(e.type);
        return t;
    }
};

// A context whose log lines are recorded.
struct Ctx {
    MdmContext* ctx = nullptr;
    LogRecorder log;
    Ctx()
    {
        uint32_t version = 0;
        MdmInitModule(nullptr, nullptr, nullptr, &ctx, &version);
        MdmSetLogCb(ctx, LogRecorder::cb, &log);
    }
    ~Ctx()
    {
        if (ctx)
            MdmCloseModule(&ctx);
    }
};

// A directory made for one test under /tmp, removed with what it holds.
struct TempDir {
    std::string path;
    explicit TempDir(const std::string& prefix = "mdm-test")
    {
        std::string name = "/tmp/" + prefix + ".XXXXXX";
        path = mkdtemp(name.data()) ? name : "";
    }
    ~TempDir()
    {
        if (!path.empty())
            (void)!system(("rm -rf '" + path + "'").c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& n) const { return path + "/" + n; }
};

// The Windows form of a Linux path under drive C (the layer's default).
inline std::string windows_path(const std::string& p)
{
    std::string w = "C:" + p;
    for (char& c : w)
        if (c == '/')
            c = '\\';
    return w;
}

inline std::string hex(const std::vector<uint8_t>& v)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < v.size(); i++) {
        if (i)
            s += ' ';
        s += d[v[i] >> 4];
        s += d[v[i] & 15];
    }
    return s;
}

} // namespace mdmtest
