/*
 * ZEL::TreeStat: the totals of an archived tree that the server computes
 * for an object or one of its instances: the volume and the numbers of
 * directories and files below it. A new one holds the server client's unset
 * values (0x8000000000000001, 0x80000001) until its setters run.
 */
#ifndef ZEL_CAMCPP_TREESTAT_H
#define ZEL_CAMCPP_TREESTAT_H

#include <stdint.h>

#include "zel/camcpp/interface.h"
#include "zel/camcpp/types.h"

namespace ZEL {

class ZEL_EXPORT ITreeStat {
public:
    ZEL_INTERFACE(ITreeStat)
    virtual int64_t getVol() const = 0;
    virtual int32_t getNbDirs() const = 0;
    virtual int32_t getNbFiles() const = 0;
    virtual ~ITreeStat();
};

class ZEL_EXPORT TreeStat : public ITreeStat {
public:
    TreeStat();
    TreeStat(const TreeStat& other);
    TreeStat(TreeStat&& other);
    TreeStat& operator=(const TreeStat& other);
    TreeStat& operator=(TreeStat&& other);
    ~TreeStat() override;

    int64_t getVol() const override;
    int32_t getNbDirs() const override;
    int32_t getNbFiles() const override;

    void setVol(int64_t vol);
    void setNbDirs(int32_t nbDirs);
    void setNbFiles(int32_t nbFiles);

private:
    int64_t _vol;
    int32_t _nbDirs;
    int32_t _nbFiles;
};

} // namespace ZEL

#endif
