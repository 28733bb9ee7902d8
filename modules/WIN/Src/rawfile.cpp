// Raw transfers of files carrying the encrypted attribute: a container of
// our own (see rawio.h) exported through a callback in chunks and imported
// from one, the data streamed, never held whole.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "internal_obj.h"
#include "zel/win/rawio.h"

namespace win {
namespace detail {
namespace {

// Exports a regular file whose stored attribute word carries the encrypted bit as one byte stream,
// and rebuilds a file from such a stream. The stream is a 16-byte header (magic, version, 64-bit
// little-endian data length), the file's data, an 8-byte tail (stored attribute word, attribute
// count), then each `user.` extended attribute as a 2-byte name length, name, 4-byte value length
// and value. OpenEncryptedFileRawW opens the file and hands out a RawContext, which
// ReadEncryptedFileRaw uses for export or WriteEncryptedFileRaw for import, until
// CloseEncryptedFileRaw frees it. Import passes the incoming bytes through Importer, which writes
// data and sets attributes as each completes. QueryEncryptedFileRawSize adds up the export's
// length from the same layout without producing it.
constexpr uint8_t kMagic[4] = {'Z', 'E', 'F', 'S'};
// Import refuses a header with any other version.
constexpr uint32_t kVersion = 1;
// Magic (4 bytes), version (4) and data length (8).
constexpr size_t kHeaderSize = 16;
// Longer names are skipped on export and refused on import, though the 2-byte length field could
// hold more.
constexpr size_t kMaxName = 255;       // after "user."
constexpr size_t kMaxValue = 65536;    // the largest extended attribute Linux keeps
// Import refuses a tail that announces more attributes than this.
constexpr uint32_t kMaxCount = 65536;
constexpr uint32_t kContextMagic = 0x5a524157; // "ZRAW"

// Owns the descriptor, which the destructor closes; `import` decides whether ReadEncryptedFileRaw
// or WriteEncryptedFileRaw accepts the context.
struct RawContext {
    uint32_t magic = kContextMagic;
    int fd = -1;
    bool import = false;
    std::string path; // for the *xattr calls (through /proc/self/fd)
    ~RawContext()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Yields null for a null pointer or one whose magic does not match, and the callers then answer
// ERROR_INVALID_PARAMETER.
RawContext* rawContext(void* c)
{
    auto* r = static_cast<RawContext*>(c);
    return r && r->magic == kContextMagic ? r : nullptr;
}

// Appends the value least significant byte first: 0x01020304 appends 04 03 02 01.
void put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
// Reads the low word first, matching the two put32 calls that write the length in
// ReadEncryptedFileRaw.
uint64_t get64(const uint8_t* p) { return get32(p) | static_cast<uint64_t>(get32(p + 4)) << 32; }

// Takes the name after "user."; these names are kept out of the export and refused on import.
bool reservedName(const std::string& n) { return n.compare(0, 7, "zelfam.") == 0; }

// The `user.` attributes outside `user.zelfam.`, sorted, as (name after
// "user.", value); false with errno set.
bool userAttributes(const std::string& path, std::vector<std::pair<std::string, std::string>>& out)
{
    // The first call, with no buffer, gives the size of the name list. A file system without
    // extended attributes counts as having none (true, `out` left empty).
    ssize_t n = ::listxattr(path.c_str(), nullptr, 0);
    if (n < 0)
        return errno == ENOTSUP;
    std::vector<char> list(static_cast<size_t>(n) + 1);
    // If the list grew between the two calls, this call fails and false is returned with errno
    // set.
    n = ::listxattr(path.c_str(), list.data(), list.size());
    if (n < 0)
        return false;
    // The names are NUL-separated; each step takes one and skips past its terminator.
    for (size_t at = 0; at < static_cast<size_t>(n);) {
        std::string name(list.data() + at);
        at += name.size() + 1;
        if (name.compare(0, 5, "user.") != 0 || reservedName(name.substr(5)) || name.size() - 5 > kMaxName)
            continue;
        // A value larger than kMaxValue makes getxattr fail, and the whole listing then returns
        // false.
        std::string value(kMaxValue, '\0');
        ssize_t v = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (v < 0) {
            if (errno == ENODATA)
                continue; // removed meanwhile
            return false;
        }
        value.resize(static_cast<size_t>(v));
        out.emplace_back(name.substr(5), std::move(value));
    }
    // Pairs sort by name, then value, so the export's attribute order does not depend on the order
    // listxattr gives.
    std::sort(out.begin(), out.end());
    return true;
}

// Hands `n` bytes to the callback in chunks of at most kRawChunk.
DWORD emit(PFE_EXPORT_FUNC cb, void* cbctx, const uint8_t* p, size_t n)
{
    // Stops at the first callback result other than ERROR_SUCCESS and returns it; with n zero the
    // callback is never called.
    while (n) {
        ULONG c = static_cast<ULONG>(std::min<size_t>(n, kRawChunk));
        // The callback takes a non-const pointer, so the const is cast away.
        DWORD e = cb(const_cast<uint8_t*>(p), cbctx, c);
        if (e != ERROR_SUCCESS)
            return e;
        p += c;
        n -= c;
    }
    return ERROR_SUCCESS;
}

// The import's parser: fixed parts gathered in `part`, data and values
// streamed; each attribute is set once its value is complete, so that no
// more than one value is held whatever the container announces.
struct Importer {
    // The stages follow the stream layout: Data is skipped when the announced length is zero, and
    // the name/value stages repeat once per attribute until `count` are applied.
    enum Stage { Header, Data, Tail, NameLength, Name, ValueLength, Value, Done } stage = Header;
    // Holds the bytes of the current fixed-size field, gathered across feed calls until `want` is
    // reached.
    std::vector<uint8_t> part;
    // The byte size of the current field, or of the name or value being gathered.
    size_t want = kHeaderSize;
    uint64_t dataLeft = 0;
    // The stored attribute word from the tail; WriteEncryptedFileRaw uses it once the stage is
    // Done.
    uint32_t word = 0;
    uint32_t count = 0;
    std::string name, value;
    uint32_t applied = 0; // attributes set so far
    int fd = -1;
    // What WriteEncryptedFileRaw returns when feed returns false.
    DWORD error = ERROR_SUCCESS;

    bool bad()
    {
        error = ERROR_INVALID_DATA;
        return false;
    }
    // Sets `user.<name>` on the descriptor. On success it counts the attribute and clears name and
    // value for the next one.
    bool apply()
    {
        const std::string full = "user." + name;
        if (::fsetxattr(fd, full.c_str(), value.data(), value.size(), 0) != 0) {
            error = errorFromErrno(errno);
            return false;
        }
        ++applied;
        name.clear();
        value.clear();
        return true;
    }
    // With a count of zero, the tail leads straight to Done.
    void nextAttribute()
    {
        if (applied == count) {
            stage = Done;
        } else {
            stage = NameLength;
            want = 2;
        }
    }
    bool feed(const uint8_t* p, size_t n)
    {
        while (n) {
            if (stage == Done)
                return bad(); // bytes after the container
            if (stage == Data) {
                // Writes no more than dataLeft bytes; the rest of the chunk goes to the tail on
                // the loop's next pass.
                size_t c = static_cast<size_t>(std::min<uint64_t>(dataLeft, n));
                size_t done = 0;
                while (done < c) {
                    ssize_t w = ::write(fd, p + done, c - done);
                    if (w < 0 && errno == EINTR)
                        continue;
                    // A write that returns zero bytes is reported as a full disk.
                    if (w <= 0) {
                        error = errorFromErrno(w < 0 ? errno : ENOSPC);
                        return false;
                    }
                    done += static_cast<size_t>(w);
                }
                p += c;
                n -= c;
                dataLeft -= c;
                if (dataLeft == 0) {
                    stage = Tail;
                    want = 8;
                }
                continue;
            }
            if (stage == Name || stage == Value) {
                std::string& s = stage == Name ? name : value;
                // Names and values are gathered straight into their strings, not into `part`.
                size_t c = std::min(want - s.size(), n);
                s.append(reinterpret_cast<const char*>(p), c);
                p += c;
                n -= c;
                if (s.size() < want)
                    continue;
                if (stage == Name) {
                    // The name is checked once it is complete. fsetxattr takes it as a C string,
                    // so an embedded NUL is refused.
                    if (name.empty() || reservedName(name) || name.find('\0') != std::string::npos)
                        return bad();
                    stage = ValueLength;
                    want = 4;
                } else {
                    if (!apply())
                        return false;
                    nextAttribute();
                }
                continue;
            }
            // From here on, only the fixed-size fields: Header, Tail, NameLength and ValueLength.
            size_t c = std::min(want - part.size(), n);
            part.insert(part.end(), p, p + c);
            p += c;
            n -= c;
            if (part.size() < want)
                continue;
            const uint8_t* b = part.data();
            switch (stage) {
            case Header:
                if (std::memcmp(b, kMagic, 4) != 0 || get32(b + 4) != kVersion)
                    return bad();
                dataLeft = get64(b + 8);
                // A zero data length goes straight to Tail, since Data would never consume a byte.
                stage = dataLeft ? Data : Tail;
                want = 8;
                break;
            case Tail:
                word = get32(b);
                count = get32(b + 4);
                if (count > kMaxCount)
                    return bad();
                nextAttribute();
                break;
            case NameLength:
                // A little-endian 2-byte length: bytes 05 00 give 5.
                want = static_cast<size_t>(b[0]) | static_cast<size_t>(b[1]) << 8;
                if (want == 0 || want > kMaxName)
                    return bad();
                stage = Name;
                break;
            case ValueLength:
                want = get32(b);
                if (want > kMaxValue)
                    return bad();
                stage = Value;
                // An empty value is applied at once. If it belongs to the last attribute, no byte
                // follows, and the Value branch would never run.
                if (want == 0) {
                    if (!apply())
                        return false;
                    nextAttribute();
                }
                break;
            default:
                return bad();
            }
            // Every completed fixed field empties `part` for the next one.
            part.clear();
        }
        return true;
    }
};

} // namespace
} // namespace detail

using namespace detail;

DWORD OpenEncryptedFileRawW(LPCWSTR fileName, ULONG flags, void** context)
{
    // *context is nulled before any later failure, so a failed open never leaves an old pointer
    // behind.
    if (!context)
        return ERROR_INVALID_PARAMETER;
    *context = nullptr;
    if (faultHit("OpenEncryptedFileRawW"))
        return GetLastError();
    if (flags & CREATE_FOR_DIR)
        return ERROR_NOT_SUPPORTED;
    NativePath np;
    if (!mapNative(fileName, np))
        return GetLastError();
    const bool import = (flags & CREATE_FOR_IMPORT) != 0;
    // Never through a link: the object itself is exported or replaced.
    int of = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
    // Import creates or truncates the target; export only reads.
    of |= import ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDONLY;
    // An export leaves the access time alone where the process may ask so.
    int fd = ::openat(np.dirfd, np.rel().c_str(), of | (import ? 0 : O_NOATIME), 0666);
    // O_NOATIME fails with EPERM when the process does not own the file, so the export is retried
    // without it.
    if (fd < 0 && errno == EPERM && !import)
        fd = ::openat(np.dirfd, np.rel().c_str(), of, 0666);
    if (fd < 0) {
        // O_NOFOLLOW meeting a symbolic link gives ELOOP, which is reported as access denied.
        int e = errno == ELOOP ? EACCES : errno;
        return failErrno(e, import ? Op::CreateFile : Op::Generic, &np);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return failErrno(e);
    }
    // Only regular files are accepted. O_NONBLOCK kept a FIFO from blocking the open, and it is
    // cleared after this check.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        setError(ERROR_NOT_SUPPORTED);
        return ERROR_NOT_SUPPORTED;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::string path = procPath(fd, "");
    // Export requires FILE_ATTRIBUTE_ENCRYPTED in the stored word; an import target may be any
    // regular file.
    if (!import && !(storedWordFollowing(path) & FILE_ATTRIBUTE_ENCRYPTED)) {
        ::close(fd);
        setError(ERROR_FILE_NOT_ENCRYPTED);
        return ERROR_FILE_NOT_ENCRYPTED;
    }
    // A nothrow allocation, so that failure closes the descriptor and reports
    // ERROR_NOT_ENOUGH_MEMORY.
    auto* r = new (std::nothrow) RawContext;
    if (!r) {
        ::close(fd);
        setError(ERROR_NOT_ENOUGH_MEMORY);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    r->fd = fd;
    r->import = import;
    r->path = std::move(path);
    *context = r;
    return ERROR_SUCCESS;
}

DWORD ReadEncryptedFileRaw(PFE_EXPORT_FUNC exportCallback, void* callbackContext, void* context)
{
    RawContext* r = rawContext(context);
    if (!r || r->import || !exportCallback)
        return ERROR_INVALID_PARAMETER;
    if (faultHit("ReadEncryptedFileRaw"))
        return GetLastError();
    struct stat st;
    if (::fstat(r->fd, &st) != 0)
        return errorFromErrno(errno);
    // The length is taken once from fstat, and the header announces it whatever the file does
    // later.
    const uint64_t length = static_cast<uint64_t>(st.st_size);
    std::vector<uint8_t> b;
    b.insert(b.end(), kMagic, kMagic + 4);
    put32(b, kVersion);
    // The 64-bit length goes out as its low word, then its high word.
    put32(b, static_cast<uint32_t>(length));
    put32(b, static_cast<uint32_t>(length >> 32));
    DWORD e = emit(exportCallback, callbackContext, b.data(), b.size());
    if (e != ERROR_SUCCESS)
        return e;
    std::vector<uint8_t> chunk(kRawChunk);
    uint64_t at = 0;
    // Once pread hits the end, no more reads are made, and the rest of the announced length is
    // zero-filled. A 10-byte file cut to 4 sends 4 bytes, then 6 zeros.
    bool shrank = false;
    while (at < length) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(length - at, kRawChunk));
        size_t got = 0;
        while (!shrank && got < want) {
            ssize_t n = ::pread(r->fd, chunk.data() + got, want - got, static_cast<off_t>(at + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errorFromErrno(errno);
            if (n == 0)
                shrank = true; // the announced length binds: zeros follow
            got += static_cast<size_t>(n);
        }
        std::memset(chunk.data() + got, 0, want - got);
        e = emit(exportCallback, callbackContext, chunk.data(), want);
        if (e != ERROR_SUCCESS)
            return e;
        at += want;
    }
    // Attributes are read after the data, so any changed meanwhile show their later state.
    std::vector<std::pair<std::string, std::string>> attrs;
    if (!userAttributes(r->path, attrs))
        return errorFromErrno(errno);
    b.clear();
    // The tail: stored attribute word, then attribute count, then each attribute.
    put32(b, storedWordFollowing(r->path));
    put32(b, static_cast<uint32_t>(attrs.size()));
    for (const auto& [name, value] : attrs) {
        // The name length fits in two bytes because userAttributes drops names over kMaxName.
        b.push_back(static_cast<uint8_t>(name.size()));
        b.push_back(static_cast<uint8_t>(name.size() >> 8));
        b.insert(b.end(), name.begin(), name.end());
        put32(b, static_cast<uint32_t>(value.size()));
        b.insert(b.end(), value.begin(), value.end());
    }
    return emit(exportCallback, callbackContext, b.data(), b.size());
}

DWORD WriteEncryptedFileRaw(PFE_IMPORT_FUNC importCallback, void* callbackContext, void* context)
{
    RawContext* r = rawContext(context);
    if (!r || !r->import || !importCallback)
        return ERROR_INVALID_PARAMETER;
    if (faultHit("WriteEncryptedFileRaw"))
        return GetLastError();
    Importer im;
    im.fd = r->fd;
    std::vector<uint8_t> buf(kRawChunk);
    for (;;) {
        // The callback fills up to kRawChunk bytes and sets len; a len of zero ends the stream.
        ULONG len = kRawChunk;
        DWORD e = importCallback(buf.data(), callbackContext, &len);
        if (e != ERROR_SUCCESS)
            return e;
        if (len == 0)
            break;
        // A length above the buffer's size is refused.
        if (len > kRawChunk)
            return ERROR_INVALID_PARAMETER;
        if (!im.feed(buf.data(), len))
            return im.error;
    }
    // A stream that ends before every announced attribute is applied is invalid.
    if (im.stage != Importer::Done)
        return ERROR_INVALID_DATA; // cut short
    // The stored bits come back with the encrypted one; read-only is left
    // to the caller's attribute setting, after the data is in place.
    DWORD word = (im.word & (kStoredAttributes | kStateAttributes) & ~FILE_ATTRIBUTE_READONLY) |
                 FILE_ATTRIBUTE_ENCRYPTED;
    // The word is stored as four bytes in native order.
    if (::fsetxattr(r->fd, kAttribXattr, &word, 4, 0) != 0)
        return errorFromErrno(errno);
    return ERROR_SUCCESS;
}

BOOL QueryEncryptedFileRawSize(LPCWSTR fileName, uint64_t* size)
{
    if (!size) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (faultHit("QueryEncryptedFileRawSize"))
        return FALSE;
    void* c = nullptr;
    // Opened as for export, so the file must carry the encrypted bit.
    DWORD e = OpenEncryptedFileRawW(fileName, 0, &c);
    if (e != ERROR_SUCCESS) {
        setError(e);
        return FALSE;
    }
    RawContext* r = rawContext(c);
    struct stat st;
    std::vector<std::pair<std::string, std::string>> attrs;
    // Whichever call failed left errno, and that is what gets reported.
    if (::fstat(r->fd, &st) != 0 || !userAttributes(r->path, attrs)) {
        failErrno(errno);
        CloseEncryptedFileRaw(c);
        return FALSE;
    }
    // Header, data and tail, then 2 + name + 4 + value per attribute. A 100-byte file with the
    // attribute "a" = "xy" gives 16 + 100 + 8 + 2 + 1 + 4 + 2 = 133.
    uint64_t n = kHeaderSize + static_cast<uint64_t>(st.st_size) + 8;
    for (const auto& [name, value] : attrs)
        n += 2 + name.size() + 4 + value.size();
    *size = n;
    CloseEncryptedFileRaw(c);
    return TRUE;
}

void CloseEncryptedFileRaw(void* context)
{
    // A pointer that fails the magic check is ignored.
    RawContext* r = rawContext(context);
    if (!r)
        return;
    // The magic is cleared before the delete; the destructor closes the descriptor.
    r->magic = 0;
    delete r;
}

} // namespace win
