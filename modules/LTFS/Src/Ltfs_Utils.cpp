/*
 * Path, version and UUID helpers shared by the LTFS code. Version numbers are packed as (major *
 * 100 + minor) * 100 + patch, and the ZEL_LTFS_VERSION environment variable can override the
 * built-in one.
 */
#include "zel/ltfs/Ltfs_Utils.h"

#include <apr_uuid.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

std::string Ltfs_Utils::getFilename(const std::string& path)
{
    // Either slash separates, so "a/b\c" gives "c", and a path with no separator is returned
    // whole.
    size_t pos = path.find_last_of("/\\");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string Ltfs_Utils::getParentPath(const std::string& path)
{
    size_t pos = path.find_last_of("/\\");
    // No separator gives an empty parent, and "/x" also gives an empty one.
    return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

std::string Ltfs_Utils::joinPath(const std::string& base, const std::string& name)
{
    // A base starting with '/' is joined with '/', any other with kPathSeparator; an empty base
    // gives the separator followed by name.
    char sep = (!base.empty() && base[0] == '/') ? '/' : kPathSeparator;
    std::string out;
    out.reserve(base.size() + 1 + name.size());
    out += base;
    out += sep;
    out += name;
    return out;
}

bool Ltfs_Utils::isFullPath(const std::string&)
{
    return false;
}

bool Ltfs_Utils::getVersionFromString(const char* text, unsigned& major, unsigned& minor,
                                      unsigned& patch)
{
    if (!text)
        return false;
    unsigned parts[3];
    const char* p = text;
    // Exactly three dot-separated decimal parts with nothing after: "2.4.0" passes, while "2.4" or
    // "2.4.0-rc" fails.
    for (int i = 0; i < 3; ++i) {
        if (*p < '0' || *p > '9')
            return false;
        uint64_t v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + static_cast<unsigned>(*p - '0');
            if (v > UINT_MAX)
                v = UINT_MAX + uint64_t(1); // saturate, keep consuming digits
            ++p;
        }
        parts[i] = v > UINT_MAX ? UINT_MAX : static_cast<unsigned>(v);
        if (i < 2) {
            if (*p != '.')
                return false;
            ++p;
        }
    }
    if (*p != '\0')
        return false;
    major = parts[0];
    minor = parts[1];
    patch = parts[2];
    return true;
}

std::string Ltfs_Utils::newUUID()
{
    apr_uuid_t uuid;
    char text[APR_UUID_FORMATTED_LENGTH + 1];
    apr_uuid_get(&uuid);
    apr_uuid_format(text, &uuid);
    return std::string(text);
}

void Ltfs_Utils::getLtfsVersion(unsigned* number, const char** text)
{
    unsigned n = kLtfsVersion;
    const char* t = kLtfsVersionText;
    const char* env = std::getenv("ZEL_LTFS_VERSION");
    unsigned major = 0, minor = 0, patch = 0;
    if (env && getVersionFromString(env, major, minor, patch)) {
        // "2.4.0" gives (2 * 100 + 4) * 100 + 0 = 20400; when accepted, the text returned points
        // at the environment string itself.
        uint64_t v = (uint64_t(major) * 100 + minor) * 100 + patch;
        // A version the reader would refuse is ignored like a malformed one.
        if (v >= kLowestVersion && v <= kHighestVersion) {
            n = static_cast<unsigned>(v);
            t = env;
        }
    }
    if (number)
        *number = n;
    if (text)
        *text = t;
}
