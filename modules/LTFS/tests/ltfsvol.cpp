/*
 * Test driver: runs volume commands in order in one process on the tape in
 * <dir>.
 *
 *   ltfsvol <dir> <command>...
 *     format | load | write-index
 *     mkdir <path> [-r] | cd <path> | rm <path> | rename <old> <new>
 *     add <hostfile> <dirpath>      (the volume's own file transfer)
 *     write <hostfile> <dirpath>    (LtfsVolumeWrite, LtfsVolumeWriteFileAttr)
 *     restore <name> <targetdir>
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

#include <zel/fam/zelfam.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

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
            rc = ctx->restoreFile(arg(1), arg(2)) ? 0 : 9;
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
