/*
 * Keeps the fields of an 80-byte VOL1 volume label as separate NUL-terminated arrays and converts
 * between them and the label's text form. The constructor fills default values. setIdentifiers
 * replaces the volume and owner fields, loadRaw takes every field from a raw block, and toString
 * lays the fields back at fixed columns. getRaw and getOwnerId(true) both rebuild mText, so a
 * pointer returned by either one stays valid only until the next of those calls.
 */
#include "Ltfs_VolumeLabel.h"

#include <cstring>

namespace {
// Column where each field starts. A field runs for its array size minus the terminator, e.g. the
// owner at 37 covers columns 37 to 50.
const unsigned kLabelIdOffset = 0;
const unsigned kLabelNumberOffset = 3;
const unsigned kVolumeIdOffset = 4;
const unsigned kAccessibilityOffset = 10;
const unsigned kImplementationIdOffset = 24;
const unsigned kOwnerIdOffset = 37;
const unsigned kStandardVersionOffset = 79;
} // namespace

Ltfs_VolumeLabel::Ltfs_VolumeLabel(Ltfs_Logger* logger) : Ltfs_ILoggable(logger)
{
    std::memcpy(mLabelId, "VOL", 4);
    mLabelNumber[0] = '1';
    // The volume id is left all zero so that toString can tell it was never set.
    std::memset(mVolumeId, 0, sizeof(mVolumeId));
    mAccessibility[0] = 'L';
    // 13 characters plus the terminator, which fills all 14 bytes.
    std::memcpy(mImplementationId, "LTFS         ", 14);
    std::memset(mOwnerId, ' ', 14);
    mOwnerId[14] = '\0';
    mStandardVersion[0] = '4';
}

bool Ltfs_VolumeLabel::setIdentifiers(const char* volumeId, const char* owner)
{
    std::string id = volumeId ? volumeId : "";
    // Only the second-to-last character is tested: "ABC123L6" drops two characters to give
    // "ABC123", and "XYZL1" becomes "XYZ" and is then padded to "XYZ   ".
    if (id.size() >= 2 && id[id.size() - 2] == 'L')
        id.resize(id.size() - 2);
    if (id.size() < 6) {
        LTFS_LOG(LOG_DEBUG,
                 "The volume identifier is lesser than 6 characters trim with space character");
        id.append(6 - id.size(), ' ');
    } else if (id.size() > 6) {
        LTFS_LOG(LOG_DEBUG, "The volume identifier is greater than 6 characters truncate from the "
                            "end of the string");
        // Keeps the last six characters, e.g. "ABCDEFGH" gives "CDEFGH".
        id = id.substr(id.size() - 6);
    }
    std::memcpy(mVolumeId, id.data(), 6);
    mVolumeId[6] = '\0';

    // A null or empty owner leaves the current owner unchanged.
    if (owner && *owner) {
        // The field holds 14 characters: a longer owner is cut.
        size_t n = std::strlen(owner);
        if (n > 14)
            n = 14;
        std::memset(mOwnerId, ' ', 14);
        std::memcpy(mOwnerId, owner, n);
        mOwnerId[14] = '\0';
    }
    return true;
}

bool Ltfs_VolumeLabel::loadRaw(const char* bytes, unsigned length)
{
    // A longer block is accepted, and only its first 80 bytes are read.
    if (!bytes || length < kSize) {
        LTFS_LOG(LOG_ERROR, "Invalid size for Volume ANSI Label");
        return false;
    }
    std::memcpy(mLabelId, bytes + kLabelIdOffset, 3);
    mLabelId[3] = '\0';
    mLabelNumber[0] = bytes[kLabelNumberOffset];
    std::memcpy(mVolumeId, bytes + kVolumeIdOffset, 6);
    mVolumeId[6] = '\0';
    mAccessibility[0] = bytes[kAccessibilityOffset];
    std::memcpy(mImplementationId, bytes + kImplementationIdOffset, 13);
    mImplementationId[13] = '\0';
    std::memcpy(mOwnerId, bytes + kOwnerIdOffset, 14);
    mOwnerId[14] = '\0';
    mStandardVersion[0] = bytes[kStandardVersionOffset];
    return true;
}

std::string Ltfs_VolumeLabel::toString() const
{
    // Starts as all spaces, so columns that belong to no field (e.g. 11 to 23) stay blank.
    std::string text(kSize, ' ');
    std::memcpy(&text[kLabelIdOffset], mLabelId, 3);
    text[kLabelNumberOffset] = mLabelNumber[0];
    // An identifier that was never set prints as spaces.
    static const char unset[6] = {0, 0, 0, 0, 0, 0};
    if (std::memcmp(mVolumeId, unset, 6) != 0)
        std::memcpy(&text[kVolumeIdOffset], mVolumeId, 6);
    text[kAccessibilityOffset] = mAccessibility[0];
    std::memcpy(&text[kImplementationIdOffset], mImplementationId, 13);
    std::memcpy(&text[kOwnerIdOffset], mOwnerId, 14);
    text[kStandardVersionOffset] = mStandardVersion[0];
    // A NUL inside a field, such as one taken in by loadRaw, cuts the text at that point, so the
    // result can be shorter than 80 characters.
    size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    return text;
}

void Ltfs_VolumeLabel::getRaw(char** text, unsigned* length)
{
    mText = toString();
    if (text)
        *text = mText.data();
    if (length)
        *length = static_cast<unsigned>(mText.size());
}

const char* Ltfs_VolumeLabel::getOwnerId(bool trim)
{
    if (!trim)
        return mOwnerId;
    // Trims a copy held in mText, so mOwnerId keeps its space padding for toString.
    mText.assign(mOwnerId);
    while (!mText.empty()) {
        char c = mText.back();
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
            break;
        mText.pop_back();
    }
    return mText.c_str();
}
