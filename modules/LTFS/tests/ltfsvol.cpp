/*
 * Test driver: runs volume commands in order in one process on the tape in
 * <dir>.
 *
 *   ltfsvol <dir> <command>...
 *     format | load | write-index
 *     mkdir <path> [-r] | cd <path> | rm <path> | rename <old> <new>
 *     add <hostfile> <dirpath>      (the volume's own file transfer)
 *     write <hostfile> <dirpath>    (LtfsVolumeWrite, LtfsVolumeWriteFileAttr)
 *     restore <name> <targetdir>   a file, or a directory with everything
 *                                   below it (links made as links); the
 *                                   alternate-streams run that an entry of
 *                                   the stream multiplexer names by its
 *                                   "ZEL.int.altStrm.*" attributes is put
 *                                   back on the restored object
 *     ls <path>                     one line per entry: "d <name>", "l <name> ->
 *                                   <target>" or "f <name> <length> <extents>
 *                                   <alt extents> <alt bytes>"
 *
 * Log lines go to standard error ("<severity> <text>"). The first failing
 * command ends the run with status 1 and "FAILED <command> rc=<n>" on
 * standard error.
 */
#include "zel/ltfs/LtfsVolumeApi.h"
#include "zel/ltfs/Ltfs_Volume.h"

#include <zel/fam/fam_altbuffer.h>
#include <zel/fam/fam_bar.h>
#include <zel/fam/zelfam.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

/* As the volume opens a file it restores. */
constexpr uint32_t kRestoreFlags = 0x400df;

ZelRetCode logToStderr(void*, const char*, uint32_t, ZelLogSeverity severity, const char* text)
{
    std::fprintf(stderr, "%d %s\n", static_cast<int>(severity), text ? text : "");
    return 0;
}

bool readHostFile(const char* path, std::string& data)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

/* LtfsVolumeWrite of the whole file, then LtfsVolumeWriteFileAttr. */
int writeThroughFlat(ZelLtfsContext ctx, const char* host, const char* dir)
{
    std::string data;
    if (!readHostFile(host, data))
        return 100;
    FamContext* fam = nullptr;
    uint32_t version = 0;
    if (ZelFamInit(nullptr, nullptr, nullptr, &fam, &version, 0) != 0)
        return 101;
    FamSetEncoding(fam, 1);
    FamStat st{};
    int rc = 102;
    if (ZelFamStatObjMB(fam, host, 0xefff, &st) == 0) {
        void* extent = nullptr;
        rc = static_cast<int>(
            LtfsVolumeWrite(ctx, data.data(), static_cast<uint32_t>(data.size()), &extent));
        if (rc == 0)
            rc = static_cast<int>(LtfsVolumeWriteFileAttr(ctx, &st, dir, &extent));
        if (extent)
            LtfsFreeData(ctx, &extent);
        FamFreeStatMemory(fam, &st);
    }
    ZelFamClose(&fam);
    return rc;
}

int list(Ltfs_Volume* volume, const char* path)
{
    Ltfs_Dir* dir = volume->getDir(path);
    if (!dir)
        return 6;
    for (unsigned i = 0; i < dir->size(); ++i) {
        Ltfs_Entry* e = dir->getEntry(i);
        if (e->type() == Ltfs_Entry::DIRECTORY) {
            std::printf("d %s\n", e->getName().c_str());
        } else {
            auto* f = static_cast<Ltfs_File*>(e);
            if (f->isSymLink()) { // a link has no length of its own
                std::printf("l %s -> %s\n", f->getName().c_str(), f->getSymLinkRef().c_str());
                continue;
            }
            unsigned long long altBytes = 0;
            for (const Ltfs_Extent* x : f->getAltExtentList())
                altBytes += x->mByteCount;
            std::printf("f %s %llu %zu %zu %llu\n", f->getName().c_str(),
                        static_cast<unsigned long long>(f->getLength()), f->getExtentList().size(),
                        f->getAltExtentList().size(), altBytes);
        }
    }
    return 0;
}

/* The alternate-streams run an entry names by its "ZEL.int.altStrm.*"
 * attributes, read from the medium (empty when it names none). */
bool readRun(Ltfs_Volume* volume, const Ltfs_Entry* entry, std::string& run)
{
    run.clear();
    const std::string part = entry->getAttribute("ZEL.int.altStrm.part");
    const uint64_t size = std::strtoull(entry->getAttribute("ZEL.int.altStrm.size").c_str(), nullptr, 10);
    if (part.size() != 1 || part[0] < 'a' || part[0] > 'b' || size == 0)
        return true;
    uint64_t offset = std::strtoull(entry->getAttribute("ZEL.int.altStrm.off").c_str(), nullptr, 10);
    const uint64_t block = std::strtoull(entry->getAttribute("ZEL.int.altStrm.lpos").c_str(), nullptr, 10);
    Ltfs_Device* device = volume->getDevice();
    const auto partition = static_cast<unsigned char>(part[0] - 'a');
    if (size > (64u << 20) || !device->seek(Ltfs_TapePosition(nullptr, partition, block)))
        return false;
    std::vector<char> buffer(device->getBlockSize());
    while (run.size() < size) {
        const int count = device->read(buffer.data(), static_cast<unsigned>(buffer.size()));
        if (count <= 0 || offset > static_cast<uint64_t>(count))
            return false;
        const uint64_t piece = std::min<uint64_t>(size - run.size(), static_cast<uint64_t>(count) - offset);
        run.append(buffer.data() + offset, piece);
        offset = 0;
    }
    return true;
}

/* Puts an entry's run back on the host object `host`. */
bool applyRun(Ltfs_Volume* volume, FamContext* fam, const Ltfs_Entry* entry, const std::string& host)
{
    std::string run;
    if (!readRun(volume, entry, run)) {
        std::fprintf(stderr, "cannot read the alternate streams of %s\n", entry->getName().c_str());
        return false;
    }
    if (run.empty())
        return true;
    FamBarHandle* handle = nullptr;
    if (FamBarOpenMB(fam, host.c_str(), 2, kRestoreFlags, &handle) != 0) {
        std::fprintf(stderr, "cannot open %s\n", host.c_str());
        return false;
    }
    const FamRetCode rc =
        FamSetCompressedAlternateStreams(fam, handle, run.data(), static_cast<uint32_t>(run.size()));
    const FamRetCode closed = FamBarClose(fam, handle);
    if (rc != 0 || closed != 0)
        std::fprintf(stderr, "alternate streams of %s: %u %u\n", host.c_str(), rc, closed);
    return rc == 0 && closed == 0;
}

bool safeName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

/* Restores the entry at `path` (a directory with everything below it) into
 * the host directory `target`. */
bool restoreEntry(Ltfs_Volume* volume, FamContext* fam, const std::string& path, Ltfs_Entry* entry,
                  const std::string& target)
{
    const std::string& name = entry->getName();
    if (!safeName(name))
        return false;
    const std::string host = target + "/" + name;
    if (entry->type() == Ltfs_Entry::DIRECTORY) {
        if (::mkdir(host.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        auto* dir = static_cast<Ltfs_Dir*>(entry);
        for (unsigned i = 0; i < dir->size(); ++i) {
            Ltfs_Entry* child = dir->getEntry(i);
            if (!restoreEntry(volume, fam, path + "/" + child->getName(), child, host))
                return false;
        }
        return applyRun(volume, fam, entry, host);
    }
    auto* file = static_cast<Ltfs_File*>(entry);
    if (file->isSymLink())
        return ::symlink(file->getSymLinkRef().c_str(), host.c_str()) == 0;
    if (!volume->restoreFile(path, target))
        return false;
    return !file->getAltExtentList().empty() || applyRun(volume, fam, entry, host);
}

int restore(Ltfs_Volume* volume, const char* path, const char* target)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const size_t cut = p.rfind('/');
    Ltfs_Dir* parent =
        cut == std::string::npos ? nullptr : volume->getDir(cut == 0 ? "/" : p.substr(0, cut));
    Ltfs_Entry* entry = parent ? parent->getEntry(p.substr(cut + 1)) : nullptr;
    if (!entry) /* a relative name: as the volume finds it */
        return volume->restoreFile(path, target) ? 0 : 9;
    FamContext* fam = nullptr;
    uint32_t version = 0;
    if (ZelFamInit(nullptr, nullptr, nullptr, &fam, &version, 0) != 0)
        return 101;
    FamSetEncoding(fam, 1);
    const bool ok = restoreEntry(volume, fam, p, entry, target);
    ZelFamClose(&fam);
    return ok ? 0 : 9;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: ltfsvol <dir> <command>...\n");
        return 2;
    }
    ZelLtfsContext ctx = nullptr;
    LtfsRetCode init = LtfsInitModule(&ctx, argv[1], logToStderr, nullptr);
    if (init != 0) {
        std::fprintf(stderr, "FAILED init rc=%u\n", init);
        return 1;
    }
    int status = 0;
    std::vector<std::string> args(argv + 2, argv + argc);
    for (size_t i = 0; i < args.size() && status == 0; ++i) {
        const std::string& cmd = args[i];
        auto arg = [&](size_t n) -> const char* {
            return i + n < args.size() ? args[i + n].c_str() : nullptr;
        };
        int rc = 0;
        size_t used = 0;
        if (cmd == "format") {
            rc = static_cast<int>(LtfsVolumeFormat(ctx));
        } else if (cmd == "load") {
            rc = static_cast<int>(LtfsVolumeLoad(ctx));
        } else if (cmd == "write-index") {
            rc = static_cast<int>(LtfsVolumeWriteIndex(ctx));
        } else if (cmd == "mkdir" && arg(1)) {
            bool recursive = arg(2) && std::strcmp(arg(2), "-r") == 0;
            rc = static_cast<int>(LtfsVolumeMkDir(ctx, arg(1), recursive ? 1 : 0));
            used = recursive ? 2 : 1;
        } else if (cmd == "cd" && arg(1)) {
            rc = static_cast<int>(LtfsVolumeCWD(ctx, arg(1)));
            used = 1;
        } else if (cmd == "rm" && arg(1)) {
            rc = ctx->removeFile(arg(1)) ? 0 : 9;
            used = 1;
        } else if (cmd == "rename" && arg(2)) {
            rc = ctx->rename(arg(1), arg(2)) ? 0 : 9;
            used = 2;
        } else if (cmd == "add" && arg(2)) {
            rc = ctx->addFile(std::string(arg(1)), std::string(arg(2))) ? 0 : 9;
            used = 2;
        } else if (cmd == "write" && arg(2)) {
            rc = writeThroughFlat(ctx, arg(1), arg(2));
            used = 2;
        } else if (cmd == "restore" && arg(2)) {
            rc = restore(ctx, arg(1), arg(2));
            used = 2;
        } else if (cmd == "ls" && arg(1)) {
            rc = list(ctx, arg(1));
            used = 1;
        } else {
            std::fprintf(stderr, "unknown command or missing argument: %s\n", cmd.c_str());
            rc = 2;
        }
        if (rc != 0) {
            std::fprintf(stderr, "FAILED %s rc=%d\n", cmd.c_str(), rc);
            status = 1;
        }
        i += used;
    }
    std::fflush(stdout);
    LtfsCloseModule(&ctx);
    return status;
}
