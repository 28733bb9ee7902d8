// browse-local, stat-local, accessible, browse-remote: storage navigators
// on this host and on a platform the server browses.
//
// Local paths are given in their Linux form and mapped to the drive form
// the navigator takes through the Windows layer's path map; each path
// printed is followed by its Linux form. Fields of a line are separated by
// tabs (names may hold blanks).
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>

#include "probe_session.h"
#include "zel/win/names.h"

namespace {

// ---- UTF-8 and UTF-16, for the layer's path map ---------------------------------
// The file access layer writes the name codec's markers U+F1F1..U+F1F3 as
// the bytes 01..03 in its UTF-8 texts; these conversions do the same.

std::u16string toUtf16(const std::string& text)
{
    // Sequences are decoded by their lead byte alone. A lead byte whose sequence would run past
    // the end keeps its own value as one code unit with n=1. Bytes 01..03 become U+F1F1..U+F1F3.
    // For "é" (C3 A9): (0x03 << 6) | 0x29 = 0xE9.
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t cp = c;
        size_t n = 1;
        if (c >= 0x01 && c <= 0x03)
            cp = 0xF1F1 + c - 1;  // the file access layer's bytes of the codec's markers
        else if (c >= 0xF0 && i + 3 < text.size()) {
            cp = ((c & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) |
                 (text[i + 3] & 0x3Fu);
            n = 4;
        } else if (c >= 0xE0 && i + 2 < text.size()) {
            cp = ((c & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu);
            n = 3;
        } else if (c >= 0xC0 && i + 1 < text.size()) {
            cp = ((c & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu);
            n = 2;
        }
        // Code points above U+FFFF become surrogate pairs. For U+1F600: 0xF600 >> 10 = 0x3D gives
        // 0xD83D, and 0xF600 & 0x3FF = 0x200 gives 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += n;
    }
    return out;
}

std::string toUtf8(const std::u16string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        // A high surrogate with a following unit is combined with it. A high surrogate at the very
        // end is encoded alone as three bytes.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size()) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        // The markers are tested before the size branches; otherwise they would be written as
        // three-byte sequences instead of bytes 01..03, and toUtf16 would not read them back.
        if (cp >= 0xF1F1 && cp <= 0xF1F3) {
            out += static_cast<char>(cp - 0xF1F1 + 1);
        } else if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// A drive-form path in its Linux form ("?" when it has none).
std::string toLinux(const char* drive)
{
    // A null pointer prints "(null)", like orNull, while a path the map cannot resolve prints "?".
    if (drive == nullptr)
        return "(null)";
    std::string native;
    // MapPath takes the UTF-16 drive form and fills the native path. A nonzero result means there
    // is no mapping.
    if (win::MapPath(toUtf16(drive), native) != 0)
        return "?";
    return native;
}

const char* orNull(const char* text) { return text ? text : "(null)"; }

// Prints errors and warnings only: the listings of the benchmark stay text
// of their own.
class QuietSink : public ZEL::ILogClass {
public:
    // Debug and information messages are dropped; warnings and errors go on to probe::sink.
    void debug(void const*, char const*) const override {}
    void information(void const*, char const*, char const*) const override {}
    void information(void const*, char const*) const override {}
    void warning(void const* c, char const* where, char const* text) const override
    {
        probe::sink().warning(c, where, text);
    }
    void warning(void const* c, char const* text) const override { probe::sink().warning(c, text); }
    void error(void const* c, char const* where, char const* text) const override
    {
        probe::sink().error(c, where, text);
    }
};

// A Session with its contexts open and no server connection.
int withLocalSession(bool quiet, const std::function<void(ZEL::Session&)>& work)
{
    // The sink is static so that the pointer given to setLogClass stays valid for the whole
    // session.
    static QuietSink quietSink;
    ZEL::ISession* session = new_ISession();
    session->setLogClass(quiet ? static_cast<ZEL::ILogClass*>(&quietSink) : &probe::sink(), nullptr);
    try {
        // closeModule runs only when initModule and the work succeed. Any exception is printed as
        // one line, the session is deleted either way, and 0 is returned in every case.
        probe::initModule(*session);
        work(*dynamic_cast<ZEL::Session*>(session));
        session->closeModule();
    } catch (...) {
        printf("%s\n", probe::thrownText().c_str());
    }
    delete_ISession(session);
    return 0;
}

// The fields of a status; `local` adds the Linux form of its path.
void printStat(const char* label, ZEL::IStorageStat& st, bool local)
{
    // full is null when st is not a ZEL::StorageStat, and the attributes then print as 0.
    auto* full = dynamic_cast<ZEL::StorageStat*>(&st);
    printf("%s\tname=%s", label, st.getDisplayName());
    // printf's arguments are evaluated before anything is written, so if any getter throws, this
    // group prints only the thrown text.
    try {
        printf("\ttype=%u\tzel=%d\tsize=%" PRIu64 "\tmtime=%" PRIu64 "\tattr=0x%x", st.getType(),
               static_cast<int>(st.getZelObjectType()), st.getOsSize(), st.getOsMTime(),
               full ? full->getAttributes() : 0u);
    } catch (...) {
        printf("\t%s", probe::thrownText().c_str());
    }
    // The link target has its own try, so a throw here does not hide the fields before and after
    // it. A null target prints "(null)".
    try {
        printf("\tlink=%s", orNull(st.getSymlinkTarget()));
    } catch (...) {
        printf("\tlink=%s", probe::thrownText().c_str());
    }
    printf("\tpath=%s", st.getFsFullPath());
    if (local)
        printf("\tlinux=%s", toLinux(st.getFsFullPath()).c_str());
    printf("\n");
}

// The followed status's path of an entry, or what it throws.
void printFollowed(ZEL::IStorageNavigator& entry, bool local)
{
    try {
        std::unique_ptr<ZEL::IStorageStat> st(entry.getStorageStat(true));
        printf("followed\tpath=%s", st->getFsFullPath());
        if (local)
            printf("\tlinux=%s", toLinux(st->getFsFullPath()).c_str());
        printf("\n");
    } catch (...) {
        printf("followed\t%s\n", probe::thrownText().c_str());
    }
}

std::string nameOf(ZEL::IStorageNavigator& entry)
{
    auto* nav = dynamic_cast<ZEL::StorageNavigator*>(&entry);
    // The entry is assumed to be a ZEL::StorageNavigator. Its name is the last element of its
    // storage path.
    return nav->getStoragePath().getLastElement().pwd();
}

// The entries below a navigator: each entry's line, its status without
// following links and with.
void printListing(ZEL::IStorageNavigator& nav, bool local, const char* mode)
{
    // "--names" prints one name per line and "--stat" prints name, size, mtime and attributes. Any
    // other mode prints the full entry line, its unfollowed status and its followed status.
    std::unique_ptr<ZEL::IStorageObjectList> list(nav.ls());
    uint64_t count = list->getCount();
    printf("count %" PRIu64 "\n", count);
    for (uint64_t i = 0; i < count; ++i) {
        std::unique_ptr<ZEL::IStorageNavigator> entry(list->getObject(i));
        auto* e = dynamic_cast<ZEL::StorageNavigator*>(entry.get());
        if (strcmp(mode, "--names") == 0) {
            printf("%s\n", nameOf(*entry).c_str());
            continue;
        }
        if (strcmp(mode, "--stat") == 0) {
            std::unique_ptr<ZEL::IStorageStat> st(entry->getStorageStat(false));
            printf("%s %" PRIu64 " %" PRIu64 " 0x%x\n", nameOf(*entry).c_str(), st->getOsSize(),
                   st->getOsMTime(), dynamic_cast<ZEL::StorageStat*>(st.get())->getAttributes());
            continue;
        }
        printf("entry\t%s\tbrowse=%d\tostype=%d\tnode=%s\tpath=%s", nameOf(*entry).c_str(),
               static_cast<int>(entry->getType()), static_cast<int>(e->getOsType()),
               probe::node(e->getPlatformNode()).c_str(), entry->getFullPath());
        if (local)
            printf("\tlinux=%s", toLinux(entry->getFullPath()).c_str());
        printf("\n");
        // A failing stat is printed and the followed status is still tried.
        try {
            std::unique_ptr<ZEL::IStorageStat> st(entry->getStorageStat(false));
            printStat("stat", *st, local);
        } catch (...) {
            printf("stat\t%s\n", probe::thrownText().c_str());
        }
        printFollowed(*entry, local);
    }
}

// browse-local [--names|--stat] DIR
int browseLocal(int argc, char** argv)
{
    const char* mode = "";
    // Any first argument starting with "--" is taken as the mode. "--foo" therefore gives the full
    // listing, but quietly and without the start and navigator lines.
    if (argc >= 1 && strncmp(argv[0], "--", 2) == 0) {
        mode = argv[0];
        --argc;
        ++argv;
    }
    if (argc < 1)
        return probe::usageError("browse-local [--names|--stat] DIR");
    const bool quiet = *mode != '\0';
    return withLocalSession(quiet, [&](ZEL::Session& s) {
        std::unique_ptr<ZEL::IStorageNavigator> nav(s.getPrimaryStorageNavigator());
        if (!quiet)
            printf("start\tpath=%s\n", nav->getFullPath());
        // The Linux path is turned into its drive form before cd. A path that cannot be unmapped
        // is passed on unchanged.
        nav->cd(probe::driveForm(argv[0]).c_str());
        if (!quiet)
            printf("navigator\tpath=%s\tlinux=%s\ttype=%d\n", nav->getFullPath(),
                   toLinux(nav->getFullPath()).c_str(), static_cast<int>(nav->getType()));
        try {
            printListing(*nav, true, mode);
        } catch (...) {
            printf("ls\t%s\n", probe::thrownText().c_str());
        }
    });
}

// stat-local PATH [follow]
int statLocal(int argc, char** argv)
{
    if (argc < 1)
        return probe::usageError("stat-local PATH [follow]");
    // "follow" is only recognised as the second argument.
    const bool follow = argc >= 2 && strcmp(argv[1], "follow") == 0;
    return withLocalSession(false, [&](ZEL::Session& s) {
        std::unique_ptr<ZEL::IStorageNavigator> nav(s.getPrimaryStorageNavigator());
        const std::string drive = probe::driveForm(argv[0]);
        try {
            // stat reads the path without moving the navigator. The cd for the object type comes
            // afterwards, and each part has its own try so that one failure does not hide the
            // other.
            std::unique_ptr<ZEL::IStorageStat> st(nav->stat(drive.c_str(), follow));
            printStat("stat", *st, true);
        } catch (...) {
            printf("stat\t%s\n", probe::thrownText().c_str());
        }
        nav->cd(drive.c_str());
        try {
            printf("objecttype\t%d\n", static_cast<int>(nav->getObjectType()));
        } catch (...) {
            printf("objecttype\t%s\n", probe::thrownText().c_str());
        }
    });
}

// accessible PATH
int accessible(int argc, char** argv)
{
    if (argc < 1)
        return probe::usageError("accessible PATH");
    // Unlike browse-local and stat-local, this command runs in a full server session from
    // probe::withSession.
    return probe::withSession([&](ZEL::Session& s) {
        std::unique_ptr<ZEL::IStorageNavigator> nav(s.getPrimaryStorageNavigator());
        nav->cd(probe::driveForm(argv[0]).c_str());
        printf("accessible\t%d\n", nav->isPathAccessibleByZEL() ? 1 : 0);
    });
}

// browse-remote NODE OSTYPE [PATH]
int browseRemote(int argc, char** argv)
{
    int64_t node = 0;
    if (argc < 2 || !probe::parseInt64(argv[0], node))
        return probe::usageError("browse-remote NODE OSTYPE|- [PATH]");
    // "-" passes a null OS type.
    const char* osType = strcmp(argv[1], "-") == 0 ? nullptr : argv[1];
    return probe::withSession([&](ZEL::Session& s) {
        std::unique_ptr<ZEL::IArchivingPlatformList> platforms(s.getArchivingPlatformList());
        std::unique_ptr<ZEL::IArchivingPlatform> platform(platforms->getArchivingPlatformByNode(node));
        // The platform list is released as soon as the platform has been taken from it, and only
        // the platform is used after this.
        platforms.reset();
        try {
            std::unique_ptr<ZEL::IStorageNavigator> nav(s.getStorageNavigator(platform.get(), osType));
            auto* n = dynamic_cast<ZEL::StorageNavigator*>(nav.get());
            if (argc >= 3)
                nav->cd(argv[2]);
            printf("navigator\tbrowse=%d\tostype=%d\tnode=%s\tpath=%s\n", static_cast<int>(nav->getType()),
                   static_cast<int>(n->getOsType()), probe::node(n->getPlatformNode()).c_str(),
                   nav->getFullPath());
            printListing(*nav, false, "");
        } catch (...) {
            // Failures here are reported through printThrown with the session, not through
            // thrownText.
            probe::printThrown(s);
        }
    });
}

// bench-navigator N: N rounds of a remote opening, its listing and their
// deletion, on a platform made here (node 70, Unix browse); the server
// client alone is connected, so that the run is the browse requests.
int benchNavigator(int argc, char** argv)
{
    int64_t rounds = 0;
    if (argc < 1 || !probe::parseInt64(argv[0], rounds) || rounds < 0)
        return probe::usageError("bench-navigator N");
    std::unique_ptr<ZEL::ISession> s(new_ISession());
    auto* session = dynamic_cast<ZEL::Session*>(s.get());
    uint64_t entries = 0;
    try {
        // A failed connection returns 1, and the unique_ptr still deletes the session.
        if (!probe::connectClientOnly(*session))
            return 1;
        CAMStr_Host record;
        // The record is zeroed so that every field not set below is 0. name and record are
        // declared before platform, so both outlive it.
        memset(&record, 0, sizeof record);
        char name[] = "bench-nas";
        record.H_NAME = name;
        record.H_NODE = 70;
        record.H_HOST_TYPE = 1;
        ZEL::ArchivingPlatform platform(session, &record);
        platform.setAllowUnixBrowse(ZEL_TRUE);
        for (int64_t i = 0; i < rounds; ++i) {
            // Each round builds and destroys one navigator and its listing, and entries adds up
            // the listing counts across all rounds.
            ZEL::StorageNavigator nav(session, &platform, ZEL::ZEL_OS_TYPE_UNIX);
            std::unique_ptr<ZEL::IStorageObjectList> list(nav.ls());
            entries += list->getCount();
        }
        // The disconnect runs only when every round succeeded.
        CAM_Disconnect(session->getCAMModuleContext());
    } catch (...) {
        printf("%s\n", probe::thrownText().c_str());
        return 1;
    }
    printf("bench-navigator %lld rounds entries=%llu\n", static_cast<long long>(rounds),
           static_cast<unsigned long long>(entries));
    return 0;
}

} // namespace

ZEL_PROBE_COMMAND("bench-navigator", "N (remote openings and listings repeated; the server client alone connected)",
                  benchNavigator);
ZEL_PROBE_COMMAND("browse-local", "[--names|--stat] DIR (the entries of a local directory and their status)",
                  browseLocal);
ZEL_PROBE_COMMAND("stat-local", "PATH [follow] (the status of a local path, its object type)", statLocal);
ZEL_PROBE_COMMAND("accessible", "PATH (whether a local path is served by a platform or a proxy)", accessible);
ZEL_PROBE_COMMAND("browse-remote", "NODE OSTYPE|- [PATH] (a platform browsed through the server)",
                  browseRemote);

// This is the inverse of toLinux. UnmapPath gives the drive form in UTF-16, and a Linux path with
// no mapping is returned unchanged. toUtf8 writes the markers as bytes 01..03.
std::string probe::driveForm(const std::string& linux)
{
    std::u16string drive;
    if (win::UnmapPath(linux, drive) != 0)
        return linux;
    return toUtf8(drive);
}
