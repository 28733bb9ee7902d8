/* Path operations of the index: browsing, directories, placing files. */
#include "zel/ltfs/Ltfs_Index.h"

#include <memory>

namespace {
/* Calls fn(component, isLast) for each non-empty '/'-separated component;
 * stops and returns false as soon as fn does. */
template <class Fn> bool forEachComponent(const std::string& path, Fn fn)
{
    // The first pass only finds where the last non-empty component starts, so the second can tell
    // fn which call is last. Example: "/a//b/" yields "a" at 1 and "b" at 4, so lastStart is 4;
    // empty runs between slashes are skipped, and an empty or all-slash path never calls fn and
    // returns true.
    size_t lastStart = std::string::npos;
    for (size_t i = 0; i < path.size();) {
        size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        if (j > i)
            lastStart = i;
        i = j + 1;
    }
    for (size_t i = 0; i < path.size();) {
        size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        if (j > i && !fn(path.substr(i, j - i), i == lastStart))
            return false;
        i = j + 1;
    }
    return true;
}

bool isInside(const Ltfs_Dir* dir, const Ltfs_Entry* ancestor)
{
    // Walks the parent chain from dir itself, so a directory counts as inside itself; a null dir
    // gives false.
    for (const Ltfs_Entry* p = dir; p; p = p->getParent())
        if (p == ancestor)
            return true;
    return false;
}
}

Ltfs_Dir* Ltfs_Index::mkNewDir(const std::string& name)
{
    try {
        // The returned directory belongs to the caller; the uid counter moves only after
        // construction and naming have succeeded.
        std::unique_ptr<Ltfs_Dir> dir(new Ltfs_Dir(getLogger()));
        dir->setName(name);
        dir->setReadOnly(false);
        dir->setFileUID(mHighestFileUID + 1);
        mHighestFileUID++;
        return dir.release();
    } catch (const std::exception& e) {
        LTFS_LOG(LOG_ERROR, "Something bad happened : '%s'", e.what());
        return nullptr;
    }
}

Ltfs_Dir* Ltfs_Index::browsePath(const std::string& path, bool create, bool createParents)
{
    LTFS_LOG(LOG_VERBOSE, "browsePath: path : %s", path.c_str());
    // An empty path fails, while "/" has no components and returns the root.
    if (path.empty())
        return nullptr;
    // A leading slash starts at the root; any other path starts at the current directory.
    Ltfs_Dir* pos = path[0] == '/' ? mRoot : mCurrentDir;
    if (!pos)
        return nullptr;
    bool ok = forEachComponent(path, [&](const std::string& comp, bool last) {
        if (comp == "..") {
            // ".." at the root fails rather than staying at the root.
            if (!pos->getParent()) {
                LTFS_LOG(LOG_VERBOSE, "Directory does not exist");
                return false;
            }
            pos = pos->getParent();
            return true;
        }
        Ltfs_Entry* e = pos->getEntry(comp);
        if (e) {
            if (e->type() != Ltfs_Entry::DIRECTORY) {
                LTFS_LOG(LOG_VERBOSE, "'%s' is not a directory", e->getName().c_str());
                return false;
            }
            pos = static_cast<Ltfs_Dir*>(e);
            return true;
        }
        // With create false nothing is made; with createParents false only the last component may
        // be made. Example: browsePath("x/y", true, false) fails at a missing x, and with x
        // present creates y.
        if (!create || (!last && !createParents)) {
            LTFS_LOG(LOG_VERBOSE, "Directory '%s' does not exist", comp.c_str());
            return false;
        }
        if (pos->isReadOnly()) {
            LTFS_LOG(LOG_ERROR, "Cannot create subdir, directory : '%s' is on readonly state",
                      pos->getName().c_str());
            return false;
        }
        // If addContent fails the unique_ptr deletes the new directory; on success the parent
        // holds it and the pointer is released.
        std::unique_ptr<Ltfs_Dir> d(mkNewDir(comp));
        if (!d || !pos->addContent(d.get()))
            return false;
        pos = d.release();
        return true;
    });
    return ok ? pos : nullptr;
}

bool Ltfs_Index::mkdir(const std::string& path, bool recursive)
{
    return browsePath(path, true, recursive) != nullptr;
}

bool Ltfs_Index::cd(const std::string& path)
{
    LTFS_LOG(LOG_VERBOSE, "Path : %s", path.c_str());
    // Only absolute paths are accepted; "/" moves to the root, and the current directory stays
    // unchanged when any component fails.
    if (path.empty() || path[0] != '/') {
        LTFS_LOG(LOG_ERROR, "Invalid path = \"%s\"", path.c_str());
        return false;
    }
    Ltfs_Dir* pos = mRoot;
    bool ok = forEachComponent(path, [&](const std::string& comp, bool) {
        if (comp == "..") {
            if (!pos->getParent()) {
                LTFS_LOG(LOG_ERROR, "Directory does not exist");
                return false;
            }
            pos = pos->getParent();
            return true;
        }
        Ltfs_Entry* e = pos->getEntry(comp);
        if (!e) {
            /* A last component that names nothing fails too. */
            LTFS_LOG(LOG_ERROR, "Directory '%s' does not exist", comp.c_str());
            return false;
        }
        if (e->type() != Ltfs_Entry::DIRECTORY) {
            LTFS_LOG(LOG_ERROR, "'%s' is not a directory", e->getName().c_str());
            return false;
        }
        pos = static_cast<Ltfs_Dir*>(e);
        return true;
    });
    if (!ok)
        return false;
    mCurrentDir = pos;
    return true;
}

Ltfs_Entry* Ltfs_Index::getEntry(const std::string& path)
{
    // Cut at the last slash: "name" is looked up in the current directory, "/name" in the root,
    // "a/b" under a directory found relative to the current one, and a trailing slash gives null
    // because the name part is empty.
    size_t cut = path.rfind('/');
    if (cut == std::string::npos)
        return mCurrentDir ? mCurrentDir->getEntry(path) : nullptr;
    const std::string dirPart = path.substr(0, cut);
    const std::string name = path.substr(cut + 1);
    Ltfs_Dir* dir;
    if (dirPart.empty())
        dir = mRoot; /* "/name": an entry of the root directory */
    else
        dir = browsePath(dirPart, false, false);
    if (!dir || name.empty())
        return nullptr;
    return dir->getEntry(name);
}

bool Ltfs_Index::addFile(Ltfs_File* file, const std::string& path)
{
    if (!file)
        return false;
    // An empty path means the current directory; otherwise every missing directory on the path is
    // created.
    Ltfs_Dir* target = path.empty() ? mCurrentDir : browsePath(path, true, true);
    if (!target) {
        LTFS_LOG(LOG_ERROR, "Directory \"%s\" not found", path.c_str());
        return false;
    }
    if (target->isReadOnly()) {
        LTFS_LOG(LOG_ERROR, "Could not add file, directory \"%s\" is on readonly status",
                  target->getName().c_str());
        return false;
    }
    // The uid is set before adding, but the counter moves only once the directory accepts the
    // file, so a rejected file uses up no uid.
    file->setFileUID(mHighestFileUID + 1);
    if (!target->addContent(file))
        return false;
    mHighestFileUID++;
    return true;
}

bool Ltfs_Index::addFile(Ltfs_File* file, const std::string& path, unsigned mode)
{
    if (!file)
        return false;
    // A path naming an existing file is refused up front, with a message naming both the file and
    // the path.
    Ltfs_Entry* named = getEntry(path);
    if (named && named->type() == Ltfs_Entry::FILE) {
        LTFS_LOG(LOG_ERROR, "Unable to add file \"%s\": \"%s\" is not a directory",
                  file->getName().c_str(), path.c_str());
        return false;
    }
    Ltfs_Dir* target = path.empty() ? mCurrentDir : browsePath(path, true, true);
    if (!target) {
        LTFS_LOG(LOG_ERROR, "Unable to add file \"%s\": directory \"%s\" not found",
                  file->getName().c_str(), path.c_str());
        return false;
    }
    if (target->isReadOnly()) {
        LTFS_LOG(LOG_ERROR, "Could not add file \"%s\", directory \"%s\" is on readonly status",
                  file->getName().c_str(), target->getName().c_str());
        return false;
    }
    // The mode decides what happens when the name is taken: 0 refuses, 1 replaces the old entry
    // and gives the new file its uid, 2 renames the old entry to the first free bracketed name.
    // Example: with "a" and "a(1)" present, the old "a" becomes "a(2)".
    Ltfs_Entry* old = target->getEntry(file->getName());
    uint32_t uid;
    bool newUid = true;
    std::string freeName;
    if (!old) {
        uid = mHighestFileUID + 1;
    } else if (mode == 0) {
        LTFS_LOG(LOG_ERROR, "Unable to add file \"%s\" in directory \"%s\": file already exists",
                  file->getName().c_str(), target->getName().c_str());
        return false;
    } else if (mode == 1) {
        uid = old->getFileUID();
        newUid = false;
    } else if (mode == 2) {
        /* the old entry keeps its own bytes: its name may differ from the
         * new one and still be equal to it in NFC */
        for (unsigned long long n = 1;; n++) {
            freeName = old->getName() + "(" + std::to_string(n) + ")";
            if (!target->getEntry(freeName))
                break;
        }
        uid = mHighestFileUID + 1;
    } else {
        LTFS_LOG(LOG_ERROR, "Invalid mode=%d", (int)mode);
        return false;
    }

    file->setFileUID(uid);
    // The new file is added while the old entry still holds the name; the rename or the removal
    // follows.
    if (!target->addContent(file))
        return false;
    if (!freeName.empty()) {
        /* The old entry moves aside; should that fail, the new file goes
         * back out and the directory is as it was. */
        try {
            old->setName(freeName);
        } catch (...) {
            target->removeContent(file);
            throw;
        }
    }
    // Mode 1 reuses the old uid, so the counter stays put.
    if (newUid)
        mHighestFileUID++;
    if (old && mode == 1) {
        target->removeContent(old);
        /* The replaced entry is released; a current directory inside it
         * moves to the root. */
        if (old->type() == Ltfs_Entry::DIRECTORY && isInside(mCurrentDir, old))
            mCurrentDir = mRoot;
        delete old;
    }
    mIndexModified = true;
    return true;
}

Ltfs_Dir* Ltfs_Index::addDirectory(const std::string& name, const std::string& path, unsigned mode,
                                   bool* made)
{
    if (made)
        *made = false;
    // Rejects names that cannot be a single path component: empty, ".", ".." or containing a
    // slash.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        LTFS_LOG(LOG_ERROR, "Invalid directory name \"%s\"", name.c_str());
        return nullptr;
    }
    Ltfs_Dir* target = path.empty() ? mCurrentDir : browsePath(path, true, true);
    if (!target) {
        LTFS_LOG(LOG_ERROR, "Unable to add directory \"%s\": directory \"%s\" not found",
                  name.c_str(), path.c_str());
        return nullptr;
    }
    Ltfs_Entry* old = target->getEntry(name);
    // An existing directory of that name is returned as it is with made left false; this comes
    // before the read-only check, so it works in a read-only directory too.
    if (old && old->type() == Ltfs_Entry::DIRECTORY)
        return static_cast<Ltfs_Dir*>(old);
    if (target->isReadOnly()) {
        LTFS_LOG(LOG_ERROR, "Could not add directory \"%s\", directory \"%s\" is on readonly status",
                  name.c_str(), target->getName().c_str());
        return nullptr;
    }
    std::string freeName;
    // Any old entry from here on is not a directory: mode 0 refuses, 2 finds a free name for it, 1
    // lets the new directory take its place.
    if (old) {
        if (mode == 0) {
            LTFS_LOG(LOG_ERROR, "Unable to add directory \"%s\" in directory \"%s\": file already exists",
                      name.c_str(), target->getName().c_str());
            return nullptr;
        }
        if (mode == 2) {
            for (unsigned long long n = 1;; n++) {
                freeName = old->getName() + "(" + std::to_string(n) + ")";
                if (!target->getEntry(freeName))
                    break;
            }
        } else if (mode != 1) {
            LTFS_LOG(LOG_ERROR, "Invalid mode=%d", (int)mode);
            return nullptr;
        }
    }
    std::unique_ptr<Ltfs_Dir> dir(new Ltfs_Dir(getLogger()));
    dir->setName(name);
    dir->setReadOnly(false);
    // newUid is false only when mode 1 replaces an existing file, whose uid the new directory
    // takes over.
    const bool newUid = !old || mode != 1;
    dir->setFileUID(newUid ? mHighestFileUID + 1 : old->getFileUID());
    if (!target->addContent(dir.get()))
        return nullptr;
    if (!freeName.empty()) {
        try {
            old->setName(freeName);
        } catch (...) {
            target->removeContent(dir.get());
            throw;
        }
    }
    if (newUid)
        mHighestFileUID++;
    if (old && mode == 1) {
        target->removeContent(old); /* a file: no current directory inside it */
        delete old;
    }
    mIndexModified = true;
    if (made)
        *made = true;
    // release stops the unique_ptr from deleting the directory the target now holds.
    return dir.release();
}
