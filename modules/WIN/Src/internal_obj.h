// Internal helpers of the layer's second slice: views of the path tables,
// the mount table, the stored attribute word and reparse data.
#pragma once

#include <sys/types.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "internal.h"
#include "zel/win/winobj.h"

namespace win::detail {

// A declared share or a cifs/nfs mount naming \\server\share.
struct ShareView {
    std::u16string server, share; // lower case
    std::string dir;
    std::string fsType;
    std::u16string name; // as declared
};

// Windows' "not ready" (21) for a path on a removable or optical drive
// whose directory is missing (no medium); false otherwise.
bool driveNotReady(LPCWSTR path);
// The shares a server serves (this machine: a null or empty name,
// "localhost" or the host name); none for an unknown server.
std::vector<ShareView> sharesOfServer(const std::u16string& server);

// The drive table's directory of a letter ("" when the drive is absent).
std::string driveRootOf(char16_t letter);
UINT driveTypeOf(char16_t letter);
std::vector<ShareView> shareList();

// statx's request for the mount's unique id (Linux 6.8; older kernels
// leave it out of the answer's mask, and the id is then unknown). Unlike
// the id of /proc/self/mountinfo, it is never given to another mount.
constexpr unsigned kStatxMountIdUnique = 0x4000u;

// One line of /proc/self/mountinfo.
struct MountView {
    std::string mountPoint;
    std::string fsType;
    std::string source;
    dev_t dev = 0;
};
// Splits one line of /proc/self/mountinfo (mount id, parent id, device,
// root, mount point, optional fields, " - ", type, source, options) into
// a MountView, the kernel's octal escapes ("\040" for a blank) decoded in
// the mount point and the source; dev is 0 when the device field is not
// "major:minor". False for a line without the separator or with fewer than
// five fields before it.
bool parseMountInfoLine(std::string_view line, MountView& out);
// Every line of the table's text that parseMountInfoLine takes, in order.
std::vector<MountView> parseMountInfo(std::string_view text);
// The deepest mount holding an absolute Linux path (lexically); false when
// the table cannot be read. *version, when given: the table's version (see
// GetVolumePathNameExW), 0 when it cannot be read.
bool deepestMount(const std::string& absPath, MountView& out, DWORD* version = nullptr);
// True when absPath is exactly a mount point.
bool isMountRoot(const std::string& absPath);

// An absolute Linux path for a mapped path (relative ones are taken from
// the current directory).
std::string absoluteNative(const NativePath& np);

// Reserved extended attributes of the layer, all under one prefix: a
// listed name is compared with them only when it has the prefix.
constexpr std::string_view kReservedXattrPrefix = "user.zelfam.";
inline bool reservedXattr(std::string_view name)
{
    constexpr size_t n = kReservedXattrPrefix.size();
    return name.size() >= n && std::memcmp(name.data(), kReservedXattrPrefix.data(), n) == 0;
}
constexpr const char* kAttribXattr = "user.zelfam.attrib";
constexpr const char* kReparseXattr = "user.zelfam.reparse";
constexpr const char* kLabelXattr = "user.zelfam.label";
// The attribute bits the word may hold.
constexpr DWORD kStoredAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                    FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE;
// State bits of the same word that only their own calls change (the
// sparse and compression controls, EncryptFileW/DecryptFileW); the
// attribute setter keeps them.
constexpr DWORD kStateAttributes = FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_COMPRESSED |
                                   FILE_ATTRIBUTE_ENCRYPTED;
// A regular file whose allocated blocks (of 512 bytes, as stat counts
// them) cover less than its size has holes: the layer reports it sparse,
// as Windows reports a file with sparse ranges, whatever its stored word.
inline bool hasHoles(uint64_t blocks, uint64_t size)
{
    return blocks < size / 512 + (size % 512 != 0);
}
// The stored word of an object reached by a path usable by the *xattr
// calls (following; 0 when there is none).
DWORD storedWordFollowing(const std::string& path);
// Sets and clears bits of the stored word of an object reached by a path
// usable by the *xattr calls (following); false with errno set.
bool updateStoredWord(const std::string& path, DWORD set, DWORD clear);
// Checks reparse data: header length, and for links and junctions every
// name offset and length against the data.
bool validReparse(const uint8_t* b, size_t n);

// Reads the stored attribute word of dirfd/name (not following); true when
// there is one of exactly 4 bytes.
bool storedAttributes(int dirfd, const char* name, DWORD& word);
// True when the stored attribute word says read-only: write access, delete
// and rename then give 5, as on Windows.
bool storedReadOnly(int dirfd, const char* name);
// Adds the stored attribute word and reparse tag to a description.
// openFd: dirfd has data access and name is empty (the f* calls serve).
// keeper: the handle of dirfd, which keeps the names it lists (iofile.h).
struct IoFile;
void overlayStored(int dirfd, const char* name, unsigned mode, DWORD& attributes, DWORD& tag,
                   bool openFd = false, IoFile* keeper = nullptr);
// The tag of stored reparse data (0 when none or malformed).
DWORD storedReparseTag(int dirfd, const char* name);

// "/proc/self/fd/N" or dirfd/name as a path usable by the *xattr calls.
std::string procPath(int dirfd, const std::string& name);

} // namespace win::detail
