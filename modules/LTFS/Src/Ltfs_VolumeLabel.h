/*
 * The 80-byte ANSI VOL1 volume label. Internal to the library.
 */
#ifndef LTFS_VOLUMELABEL_H
#define LTFS_VOLUMELABEL_H

#include "zel/ltfs/Ltfs_Logger.h"

#include <string>

class Ltfs_VolumeLabel : public Ltfs_ILoggable {
public:
    static constexpr unsigned kSize = 80;

    explicit Ltfs_VolumeLabel(Ltfs_Logger* logger);

    /* Volume identifier: a trailing "L" and generation character are
     * dropped, then padded with spaces or cut to its last six characters.
     * Owner: at most 14 characters, space-filled. */
    bool setIdentifiers(const char* volumeId, const char* owner);
    /* Takes every field from a block of at least 80 bytes. */
    bool loadRaw(const char* bytes, unsigned length);
    /* The 80-character text form. */
    std::string toString() const;
    /* The text form, held by the label until the next call that rewrites it. */
    void getRaw(char** text, unsigned* length);
    const char* getVolumeId() const { return mVolumeId; }
    const char* getOwnerId(bool trim);

private:
    std::string mText;
    char mLabelId[4];
    char mLabelNumber[1];
    char mVolumeId[7];
    char mAccessibility[1];
    char mImplementationId[14];
    char mOwnerId[15];
    char mStandardVersion[1];
};

#endif
