/*
 * Static helpers: path names, version texts, UUIDs and the format version
 * that documents are written with.
 */
#ifndef LTFS_UTILS_H
#define LTFS_UTILS_H

#include <zel/zel_common.h>

#include <string>

class ZEL_EXPORT Ltfs_Utils {
public:
    Ltfs_Utils() {}
    Ltfs_Utils& operator=(const Ltfs_Utils&) { return *this; }
    Ltfs_Utils& operator=(Ltfs_Utils&&) { return *this; }

    /* The text after the last '/' or '\'; the whole path without either. */
    static std::string getFilename(const std::string& path);
    /* The text before the last '/' or '\'; empty without either. */
    static std::string getParentPath(const std::string& path);
    /* Exactly three runs of decimal digits separated by single dots. The
     * outputs stay unchanged when the text has another form. A run too
     * large for an unsigned saturates at UINT_MAX. */
    static bool getVersionFromString(const char* text, unsigned& major, unsigned& minor,
                                     unsigned& patch);
    /* A new random UUID, 36 characters. */
    static std::string newUUID();
    static bool isFullPath(const std::string& path);
    /* Separator of the Windows path form that the file access layer reads. */
    static constexpr char kPathSeparator = '\\';
    /* base, a separator and name. A native base (beginning with '/') is
     * joined with '/', any other base (drive, UNC or relative form) with
     * kPathSeparator, so that one path never mixes the two forms. */
    static std::string joinPath(const std::string& base, const std::string& name);

    /* The format version the library writes: "2.5.1" (20501), or the value
     * of ZEL_LTFS_VERSION when it has the version form and its number lies
     * within the readable range 10000 to 29999. The text points either to
     * a literal or into the environment. */
    static void getLtfsVersion(unsigned* number, const char** text);

    static constexpr unsigned kLtfsVersion = 20501;
    static constexpr const char* kLtfsVersionText = "2.5.1";
    static constexpr unsigned kLowestVersion = 10000;
    static constexpr unsigned kHighestVersion = 29999;
};

#endif
