/*
 * Flat interface of the LTFS library on a volume context (an LTFS volume on
 * an emulated tape), LTFS labels and VOL1 labels.
 *
 * C and C++. No exception leaves these functions; each returns a
 * LtfsRetCode (0 success, 1 no handle, 2 bad argument, 3 no memory,
 * 6 no such directory, 7 file access layer, 8 no space left, 9 failure).
 */
#ifndef LTFS_VOLUME_API_H
#define LTFS_VOLUME_API_H

#include <stdint.h>

#include <libxml/xmlIO.h>

#include <zel/zel_common.h>

#include <zel/fam/fam_types.h>

#include "LtfsIndexApi.h"

#ifdef __cplusplus
class Ltfs_Volume;
class Ltfs_Label;
class Ltfs_VolumeLabel;
extern "C" {
#else
typedef struct Ltfs_Volume Ltfs_Volume;
typedef struct Ltfs_Label Ltfs_Label;
typedef struct Ltfs_VolumeLabel Ltfs_VolumeLabel;
#endif

/* A volume with its emulated tape device and its logger. */
typedef Ltfs_Volume* ZelLtfsContext;

/* Opens a context on the tape directory devicePath (an empty text: the
 * directory "ltfs_virtual_device" in the current directory). */
ZEL_EXPORT LtfsRetCode LtfsInitModule(ZelLtfsContext* context, const char* devicePath,
                                      ZelLogCb logCb, void* userData);
ZEL_EXPORT void LtfsCloseModule(ZelLtfsContext* context);
/* Releases a block handed out by the library (the extent of
 * LtfsVolumeWrite) and clears the pointer. */
ZEL_EXPORT LtfsRetCode LtfsFreeData(void* handle, void** data);

ZEL_EXPORT LtfsRetCode LtfsVolumeFormat(ZelLtfsContext context);
ZEL_EXPORT LtfsRetCode LtfsVolumeLoad(ZelLtfsContext context);
ZEL_EXPORT LtfsRetCode LtfsVolumeWriteIndex(ZelLtfsContext context);
ZEL_EXPORT LtfsRetCode LtfsVolumeCWD(ZelLtfsContext context, const char* path);
/* Recursive only when the flag is exactly 1. */
ZEL_EXPORT LtfsRetCode LtfsVolumeMkDir(ZelLtfsContext context, const char* path, char recursive);
/* Writes data on the data partition; *extent receives where they lie, for
 * LtfsVolumeWriteFileAttr or LtfsFreeData. */
ZEL_EXPORT LtfsRetCode LtfsVolumeWrite(ZelLtfsContext context, const char* data, uint32_t length,
                                       void** extent);
/* Adds a file described by the stat record to the directory path, with the
 * extent held at *extent when given (the file owns it then and *extent is
 * cleared). */
ZEL_EXPORT LtfsRetCode LtfsVolumeWriteFileAttr(ZelLtfsContext context, const FamStat* stat,
                                               const char* path, void** extent);

ZEL_EXPORT LtfsRetCode LtfsCreateLTFSLabel(Ltfs_Label** label, ZelLogCb logCb, void* userData,
                                           const char* volumeUuid, uint32_t blockSize,
                                           uint8_t indexPartition);
ZEL_EXPORT void LtfsDeleteLTFSLabel(Ltfs_Label** label);
ZEL_EXPORT LtfsRetCode LtfsReadLTFSLabel(Ltfs_Label* label, void* context,
                                         xmlInputReadCallback readCb,
                                         xmlInputCloseCallback closeCb);
ZEL_EXPORT LtfsRetCode LtfsWriteLTFSLabel(Ltfs_Label* label, void* context,
                                          xmlOutputWriteCallback writeCb,
                                          xmlOutputCloseCallback closeCb);
ZEL_EXPORT LtfsRetCode LtfsGetBlockSizeLTFSLabel(Ltfs_Label* label, uint32_t* blockSize);
ZEL_EXPORT LtfsRetCode LtfsGetPartitionsLTFSLabel(Ltfs_Label* label, uint32_t* indexPartition,
                                                  uint32_t* dataPartition);
ZEL_EXPORT LtfsRetCode LtfsGetVolumeUUIDLTFSLabel(Ltfs_Label* label, const char** uuid);
ZEL_EXPORT LtfsRetCode LtfsGetPropertiesLTFSLabel(Ltfs_Label* label, uint32_t* version,
                                                  const char** creator, uint64_t* formatTime,
                                                  const char** volumeUuid, uint32_t* location,
                                                  uint32_t* indexPartition,
                                                  uint32_t* dataPartition, uint32_t* blockSize,
                                                  uint32_t* compression);
ZEL_EXPORT LtfsRetCode LtfsSetLocationLTFSLabel(Ltfs_Label* label, uint8_t location);

ZEL_EXPORT LtfsRetCode LtfsCreateVolumeLabel(Ltfs_VolumeLabel** label, ZelLogCb logCb,
                                             void* userData, const char* volumeId,
                                             const char* owner);
ZEL_EXPORT void LtfsVolumeLabelDelete(Ltfs_VolumeLabel** label);
ZEL_EXPORT LtfsRetCode LtfsVolumeLabelLoad(Ltfs_VolumeLabel* label, const char* bytes,
                                           uint32_t length);
/* The 80-character text, held by the label until the next call. */
ZEL_EXPORT LtfsRetCode LtfsVolumeLabelSave(Ltfs_VolumeLabel* label, const char** text,
                                           uint32_t* length);
ZEL_EXPORT LtfsRetCode LtfsVolumeLabelGetProperties(Ltfs_VolumeLabel* label,
                                                    const char** volumeId, const char** owner);

#ifdef __cplusplus
}
#endif

#endif
