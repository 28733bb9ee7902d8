/* Fuzz target: an emulated tape as a medium leaves it (hostile blocks),
 * loaded by a volume, with the choice of the index to take when the two
 * partitions disagree; what loads is listed, its index written back, and
 * the tape loaded once more.
 *
 * Input: one byte, the number of blocks of partition 0 (its low four bits)
 * and whether a stray temporary block is left (bit 0x80); then blocks, each
 * a little-endian 16-bit length and its bytes (a length of 0 is a file
 * mark): partition 0's first, the rest partition 1's. */
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "zel/ltfs/LtfsVolumeApi.h"
#include "zel/ltfs/Ltfs_Volume.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned kMaxBlocks = 32;

ZelRetCode quiet(void*, const char*, uint32_t, ZelLogSeverity, const char*)
{
    return 0;
}

const std::string& tapeDir()
{
    static const std::string dir = [] {
        char tmpl[] = "/tmp/ltfstapefuzzXXXXXX";
        const char* made = mkdtemp(tmpl);
        if (!made)
            std::abort();
        return std::string(made);
    }();
    return dir;
}

void put(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
}

void listTree(Ltfs_Dir* dir, unsigned depth)
{
    if (!dir || depth > 8)
        return;
    for (unsigned i = 0; i < dir->size(); ++i) {
        Ltfs_Entry* e = dir->getEntry(i);
        if (e && e->type() == Ltfs_Entry::DIRECTORY)
            listTree(static_cast<Ltfs_Dir*>(e), depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string& dir = tapeDir();
    const std::string parts[2] = {dir + "/part0", dir + "/part1"};
    for (const std::string& p : parts) {
        fs::remove_all(p);
        fs::create_directory(p);
    }
    const unsigned first = data[0] & 0x0f;
    const bool stray = (data[0] & 0x80) != 0;
    size_t pos = 1;
    unsigned counts[2] = {0, 0};
    const uint8_t* last = nullptr;
    size_t lastSize = 0;
    for (unsigned n = 0; n < kMaxBlocks && pos + 2 <= size; ++n) {
        size_t length = data[pos] | static_cast<size_t>(data[pos + 1]) << 8;
        pos += 2;
        if (length > size - pos)
            length = size - pos;
        const int part = n < first ? 0 : 1;
        put(parts[part] + "/block" + std::to_string(counts[part]++), data + pos, length);
        last = data + pos;
        lastSize = length;
        pos += length;
    }
    if (stray && last)
        put(parts[1] + "/block" + std::to_string(counts[1]) + ".tmp", last, lastSize);

    ZelLtfsContext volume = nullptr;
    if (LtfsInitModule(&volume, dir.c_str(), quiet, nullptr) != 0)
        return 0;
    if (LtfsVolumeLoad(volume) == 0) {
        listTree(volume->getRootDir(), 0);
        if (LtfsVolumeWriteIndex(volume) == 0 && LtfsVolumeLoad(volume) == 0)
            listTree(volume->getRootDir(), 0);
    }
    LtfsCloseModule(&volume);
    return 0;
}
