/*
 * The in-memory LTFS index of one volume: the index fields and the tree of
 * directories and files below its root, read and written as the
 * "ltfsindex" document, with path operations on the tree.
 */
#ifndef LTFS_INDEX_H
#define LTFS_INDEX_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <libxml/tree.h>
#include <libxml/xmlIO.h>

#include "Ltfs_Dir.h"
#include "Ltfs_File.h"
#include "Ltfs_Policy.h"
#include "Ltfs_TapePosition.h"
#include "Ltfs_XmlParser.h"
#include "Ltfs_XmlWriter.h"

class ZEL_EXPORT Ltfs_Index : public Ltfs_ILoggable {
public:
    explicit Ltfs_Index(Ltfs_Logger* logger);
    Ltfs_Index(Ltfs_Logger* logger, unsigned mode, LtfsDataPlacementPolicy* policy);
    Ltfs_Index(const Ltfs_Index&) = delete;
    Ltfs_Index& operator=(const Ltfs_Index& other);
    ~Ltfs_Index();

    unsigned getGenerationNumber() const { return mGenerationNumber; }
    void updateGeneration();
    /* The fields that writing a generation changes, saved before the write
       and put back when it fails. */
    struct GenerationState {
        uint32_t number;
        Ltfs_DateTime updateTime;
        Ltfs_TapePosition location;
        Ltfs_TapePosition previousLocation;
    };
    GenerationState getGenerationState() const;
    void setGenerationState(const GenerationState& state);
    Ltfs_TapePosition getLocation() const { return mLocation; }
    void setLocation(const Ltfs_TapePosition& pos) { mLocation = pos; }
    Ltfs_TapePosition getPreviousLocation() const { return mPreviousLocation; }
    void setPreviousLocation(const Ltfs_TapePosition& pos) { mPreviousLocation = pos; }
    void setPosition(const Ltfs_TapePosition& pos);
    const std::string& getVolumeUUID() const { return mVolumeUUID; }
    void setVolUUID(const std::string& uuid) { mVolumeUUID = uuid; }
    void setCreator(const std::string& creator) { mCreator = creator; }
    bool getIndexModified() const { return mIndexModified; }
    void setIndexModified(bool v) { mIndexModified = v; }
    bool getDataModified() const { return mDataModified; }
    void setDataModified(bool v) { mDataModified = v; }
    void setDataPlacementPolicy(LtfsDataPlacementPolicy* policy);
    const char* getVolumeLockState() const { return mVolumeLockState.c_str(); }
    void setVolumeLockState(const char* state) { mVolumeLockState = state ? state : ""; }
    void setMediaPoolUUID(const std::string& uuid);
    void setMediaPoolName(const std::string& name);
    std::string getMediaPoolUUID() const;
    std::string getMediaPoolName() const;
    Ltfs_Dir* getRoot() { return mRoot; }
    Ltfs_Dir* getCurrentDir() { return mCurrentDir; }
    void setCurrentDir(Ltfs_Dir* dir) { mCurrentDir = dir; }
    Ltfs_Entry* getEntry(unsigned position);
    void getStatistics(uint64_t* files, uint64_t* dirs, uint64_t* bytes) const;
    unsigned getMode() const { return mMode; }
    unsigned getHighestFileUID() const { return mHighestFileUID; }
    void setEntryBuf(void* buf, uint64_t size);
    void* getEntryBuf(uint64_t* size) const;
    static int getUtcOffset();
    static void getLtfsVersion(unsigned* number, const char** text);

    bool load(xmlParserInputBufferPtr input);
    bool load(const char* buffer, unsigned size);
    bool save(xmlOutputBufferPtr output);
    bool save(xmlBufferPtr buffer) const;
    /* Writes the bytes of save(output) to write(context, ...), without the
     * libxml2 text writer (see Ltfs_XmlWriter). */
    bool save(xmlOutputWriteCallback write, void* context);

    /* Paths: components separated by '/', absolute from the root. */
    bool mkdir(const std::string& path, bool recursive);
    bool cd(const std::string& path);
    Ltfs_Entry* getEntry(const std::string& path);
    bool addFile(Ltfs_File* file, const std::string& path);
    bool addFile(Ltfs_File* file, const std::string& path, unsigned mode);
    /* The directory `name` in the directory that `path` names (made with
     * its missing parents; the current directory when empty). An existing
     * directory of that name is the answer itself (`*made` false); a file
     * of that name is settled by `mode` as addFile settles it (refused,
     * replaced keeping its uid, or renamed to name(n)); otherwise a new
     * directory is made (`*made` true) and the index marked modified.
     * None, after an error message, when it cannot be had. */
    Ltfs_Dir* addDirectory(const std::string& name, const std::string& path, unsigned mode,
                           bool* made);

private:
    bool loadFrom(const std::function<Ltfs_XmlParser*()>& makeParser);
    bool loadWith(Ltfs_XmlParser* parser);
    bool saveGuarded(const std::function<bool()>& body) const;
    bool saveWith(Ltfs_XmlWriter* writer) const;
    void saveLocationsWith(Ltfs_XmlWriter* writer) const;
    Ltfs_Dir* browsePath(const std::string& path, bool create, bool createParents);
    Ltfs_Dir* mkNewDir(const std::string& name);
    void raiseHighestFileUID();

    bool mIndexModified;
    bool mDataModified;
    std::string mCreator;
    std::string mComment;
    std::string mVolumeUUID;
    uint32_t mGenerationNumber;
    Ltfs_DateTime mUpdateTime;
    Ltfs_TapePosition mLocation;
    Ltfs_TapePosition mPreviousLocation;
    bool mAllowPolicyUpdate;
    Ltfs_Policy mPolicy;
    uint32_t mHighestFileUID;
    Ltfs_Dir* mRoot;
    Ltfs_Dir* mCurrentDir;
    uint32_t mMode;
    uint8_t* mEntryBuf;
    uint64_t mEntryBufSize;
    std::vector<std::string> mUnknownTags;
    std::string mVolumeLockState;
};

#endif
