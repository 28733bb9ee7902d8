// Command-line front of the stat, mount and object operations for the
// oracles. Paths are UTF-8 Windows paths; results go to standard output as
// "key=value" lines (rc first).
//   stat FLAGS PATH [FLAGS PATH...]   one record per path
//   statdir FLAGS DIR                 FamStatObjMB on every entry of DIR (quiet)
//   mount PATH [PATH...]              FamGetMountInfoMB
//   volsize PATH                      FamGetVolumeSizeInfoFormPathMB
//   volumes [N]                       FamListMountedVolumesMB (N listings)
//   create TYPE PATH [TARGET [EXT]]   FamCreateObjectMB
//   delete PATH RECURSIVE CLEARRO     FamDeleteObjMB with statistics
//   access PATH                       FamCheckAccessMB
//   resolve PATH                      FamResolvePathMB
//   setattr PATH SEL ATTR ATIME MTIME FamSetAttributesMB
//   truncate PATH SIZE                FamTruncateMB
//   mkdirs PATH                       FamCreateDirectoryReportMB
//   ddpmount A B C | ddpunmount A B   FamMountDDPVolume / FamUnmountDDPVolume
//   asuser UID CMD...                 runs CMD after setresuid/setresgid(UID)
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fam_obj_internal.h"
#include "zel/fam/fam_obj.h"

namespace {

ZelRetCode logToStderr(void*, const char*, uint32_t, ZelLogSeverity sev, const char* text)
{
    std::fprintf(stderr, "log(%d): %s\n", static_cast<int>(sev), text);
    return 0;
}

// Creates the context with encoding 1 for the UTF-8 paths. It exits with 2 if the module cannot
// start, so callers get a usable context or none.
FamContext* open()
{
    FamContext* ctx = nullptr;
    if (FamInitModule(nullptr, nullptr, nullptr, &ctx, nullptr, 0) != 0)
        std::exit(2);
    FamSetEncoding(ctx, 1);
    FamSetLogCb(ctx, logToStderr, nullptr);
    return ctx;
}

// Base 0 accepts decimal, 0x hex or leading-0 octal. Text that does not parse gives 0.
uint64_t num(const char* s) { return std::strtoull(s, nullptr, 0); }
// Maps a null pointer to "(null)", because printf's %s must not receive null.
const char* str(const void* p) { return p ? static_cast<const char*>(p) : "(null)"; }

// Prints one key=value line per field. The link target and the directory fields of u are read only
// for the object type they belong to.
void printStat(const FamStat& s)
{
    std::printf("type=%u\nsize=%llu\nrawSize=%llu\natime=%llu\nmtime=%llu\nctime=%llu\n", s.type,
                (unsigned long long)s.size, (unsigned long long)s.rawSize, (unsigned long long)s.accessTime,
                (unsigned long long)s.modificationTime, (unsigned long long)s.creationTime);
    std::printf("device=%llu\nfileId=%llu\nlinkCount=%u\nencoding=%u\nattributes=0x%x\nextendedInfo=%u\n",
                (unsigned long long)s.device, (unsigned long long)s.fileId, s.linkCount, s.encoding, s.attributes,
                s.extendedInfo);
    std::printf("owner=%s\ngroup=%s\nname=%s\nfsType=%u\nremote=%u\n", str(s.ownerName), str(s.groupName),
                str(s.name), s.fsType, s.remote);
    if (s.type == FAM_OBJ_LINK)
        std::printf("linkTarget=%s\n", str(s.u.linkTarget));
    if (s.type == FAM_OBJ_DIR)
        std::printf("isMountPoint=%u\nvolumeName=%s\n", s.u.dir.isMountPoint, str(s.u.dir.volumeName));
}

int run(int argc, char** argv)
{
    std::string cmd = argv[1];
    FamContext* ctx = open();
    FamRetCode rc = 0;
    if (cmd == "stat") {
        // Arguments are taken in FLAGS PATH pairs. A trailing unpaired argument is ignored, and
        // with no pairs nothing is printed.
        for (int i = 2; i + 1 < argc; i += 2) {
            FamStat s;
            rc = FamStatObjMB(ctx, argv[i + 1], static_cast<uint32_t>(num(argv[i])), &s);
            std::printf("rc=%u\n", rc);
            if (rc == 0)
                printStat(s);
            FamFreeStatMemory(ctx, &s);
        }
    } else if (cmd == "statdir" && argc == 4) {
        uint32_t n = 0;
        char** names = nullptr;
        // If the listing fails, rc is already nonzero, so the loop does not run. The rc and count
        // are still printed.
        rc = FamListDirMB(ctx, argv[3], &n, &names);
        uint32_t flags = static_cast<uint32_t>(num(argv[2]));
        // Stops at the first entry whose stat fails, leaving its code in rc. Only the final rc and
        // the count are printed.
        for (uint32_t i = 0; i < n && rc == 0; ++i) {
            // Entry paths are joined with a backslash because the paths are Windows paths.
            std::string p = std::string(argv[3]) + "\\" + names[i];
            FamStat s;
            rc = FamStatObjMB(ctx, p.c_str(), flags, &s);
            FamFreeStatMemory(ctx, &s);
        }
        // The names array is freed with the count the listing returned.
        FamFreeStringsArray(ctx, reinterpret_cast<void**>(names), n);
        std::printf("rc=%u\ncount=%u\n", rc, n);
    } else if (cmd == "mount") {
        for (int i = 2; i < argc; ++i) {
            char *v = nullptr, *m = nullptr;
            uint32_t remote = 0, type = 0;
            rc = FamGetMountInfoMB(ctx, argv[i], &v, &m, &remote, &type);
            std::printf("rc=%u\nvolume=%s\nmountPoint=%s\nremote=%u\ntype=%u\n", rc, str(v), str(m), remote, type);
            FamMemFree(ctx, v);
            FamMemFree(ctx, m);
        }
    } else if (cmd == "volsize" && argc == 3) {
        uint64_t t = 0, f = 0, a = 0;
        rc = FamGetVolumeSizeInfoFormPathMB(ctx, argv[2], &t, &f, &a);
        std::printf("rc=%u\ntotal=%llu\nfree=%llu\navail=%llu\n", rc, (unsigned long long)t, (unsigned long long)f,
                    (unsigned long long)a);
    } else if (cmd == "volumes") {
        // N is read with atoi. Zero, a negative value or non-numeric text runs no listing at all.
        int times = argc > 2 ? std::atoi(argv[2]) : 1;
        for (int k = 0; k < times; ++k) {
            uint32_t n = 0;
            FamMountedVolume* list = nullptr;
            rc = FamListMountedVolumesMB(ctx, &n, &list);
            std::printf("rc=%u\ncount=%u\n", rc, n);
            for (uint32_t i = 0; i < n; ++i)
                std::printf("volume=%s|%s|%u|0x%x\n", str(list[i].volume), str(list[i].mountPoint), list[i].remote,
                            list[i].fsType);
            // Each listing is freed before the next one, so N runs repeat the same call on a fresh
            // list.
            FamFreeListMountedVolumes(ctx, n, list);
        }
    } else if (cmd == "create" && argc >= 4) {
        FamStat s;
        // Zeroing the record leaves every field unset except type, encoding, the optional TARGET
        // in u.linkTarget and the optional EXT in extendedInfo.
        std::memset(&s, 0, sizeof s);
        s.type = static_cast<uint32_t>(num(argv[2]));
        s.encoding = 1;
        if (argc > 4)
            s.u.linkTarget = argv[4];
        if (argc > 5)
            s.extendedInfo = static_cast<uint32_t>(num(argv[5]));
        rc = FamCreateObjectMB(ctx, argv[3], &s, 0);
        std::printf("rc=%u\n", rc);
    } else if (cmd == "delete" && argc == 5) {
        // The call fills three counters, printed in order as directories, files and bytes.
        uint64_t st[3] = {0, 0, 0};
        rc = FamDeleteObjMB(ctx, argv[2], static_cast<uint32_t>(num(argv[3])), static_cast<uint32_t>(num(argv[4])), st);
        std::printf("rc=%u\ndirs=%llu\nfiles=%llu\nbytes=%llu\n", rc, (unsigned long long)st[0],
                    (unsigned long long)st[1], (unsigned long long)st[2]);
    } else if (cmd == "access" && argc == 3) {
        uint32_t bits = 0;
        rc = FamCheckAccessMB(ctx, argv[2], &bits);
        std::printf("rc=%u\naccess=0x%x\n", rc, bits);
    } else if (cmd == "resolve" && argc == 3) {
        char* out = nullptr;
        rc = FamResolvePathMB(ctx, argv[2], &out);
        std::printf("rc=%u\nresolved=%s\n", rc, str(out));
        FamMemFree(ctx, out);
    } else if (cmd == "setattr" && argc == 7) {
        FamStat s;
        std::memset(&s, 0, sizeof s);
        s.attributes = static_cast<uint32_t>(num(argv[4]));
        s.accessTime = num(argv[5]);
        s.modificationTime = num(argv[6]);
        // SEL, the third argument, is passed last. It chooses which of the attribute and time
        // fields the call applies.
        rc = FamSetAttributesMB(ctx, argv[2], &s, static_cast<uint32_t>(num(argv[3])));
        std::printf("rc=%u\n", rc);
    } else if (cmd == "truncate" && argc == 4) {
        rc = FamTruncateMB(ctx, argv[2], nullptr, num(argv[3]));
        std::printf("rc=%u\n", rc);
    } else if (cmd == "mkdirs" && argc == 3) {
        uint32_t n = 0;
        rc = FamCreateDirectoryReportMB(ctx, argv[2], 0, 1, &n);
        std::printf("rc=%u\ncount=%u\n", rc, n);
    } else if (cmd == "ddpmount" && argc == 5) {
        // The three arguments are parsed as integers and passed through as pointer values.
        rc = FamMountDDPVolume(ctx, reinterpret_cast<void*>(num(argv[2])), reinterpret_cast<void*>(num(argv[3])),
                               reinterpret_cast<void*>(num(argv[4])));
        std::printf("rc=%u\n", rc);
    } else if (cmd == "ddpunmount" && argc == 4) {
        rc = FamUnmountDDPVolume(ctx, reinterpret_cast<void*>(num(argv[2])), reinterpret_cast<void*>(num(argv[3])));
        std::printf("rc=%u\n", rc);
    } else {
        FamCloseModule(&ctx);
        return 2;
    }
    FamCloseModule(&ctx);
    // Every recognised command returns 0. The library's code appears only in the rc= line.
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    // asuser needs at least one word of CMD after UID.
    if (std::strcmp(argv[1], "asuser") == 0 && argc > 3) {
        uid_t id = static_cast<uid_t>(num(argv[2]));
        // The group is changed first, because once the user id is dropped the process may no
        // longer be allowed to change its group ids.
        if (setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0) {
            std::perror("setresuid");
            return 3;
        }
        // Shifting by two makes argv[1] the CMD word that run dispatches on.
        return run(argc - 2, argv + 2);
    }
    return run(argc, argv);
}
