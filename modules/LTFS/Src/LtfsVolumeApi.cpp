/* Flat functions on a volume context, LTFS labels and VOL1 labels. */
#include "zel/ltfs/LtfsVolumeApi.h"

#include <cstdio>
#include <memory>

#include "zel/ltfs/LtfsFlat.h"
#include "zel/ltfs/Ltfs_Label.h"
#include "zel/ltfs/Ltfs_VirtualDevice.h"
#include "zel/ltfs/Ltfs_Volume.h"
#include "Ltfs_VolumeLabel.h"

using namespace ltfsflat;

namespace {

// Every object made by this file gets its own logger at LOG_INFO level, feeding the caller's
// callback.
Ltfs_Logger* newLogger(ZelLogCb logCb, void* userData)
{
    auto* logger = new Ltfs_Logger(Ltfs_Logger::LOG_INFO, logCb, userData);
    logger->logMessage(Ltfs_Logger::LOG_VERBOSE, __FILE__, __LINE__, "new logger");
    return logger;
}

/* Destroys an object and the logger it was made with. */
template <class T> void destroyWithLogger(T* object)
{
    // The logger is read before the object is deleted because it cannot be read afterwards. It is
    // then deleted last.
    Ltfs_Logger* logger = object->getLogger();
    delete object;
    delete logger;
}

/* A volume operation answering true or false: 0 or the given code. */
template <class Fn> LtfsRetCode volumeCall(ZelLtfsContext volume, LtfsRetCode failure, Fn&& fn)
{
    // A null volume returns 1. Otherwise fn's true gives 0 and false gives the failure code chosen
    // by the caller, 9 or 6 below.
    if (!volume)
        return 1;
    return operation(volume, kUndefined,
                     [&]() -> LtfsRetCode { return fn() ? 0 : failure; });
}

} // namespace

extern "C" {

LtfsRetCode LtfsInitModule(ZelLtfsContext* context, const char* devicePath, ZelLogCb logCb,
                           void* userData)
{
    // A null context pointer gives 9, while a missing device path gives 2.
    if (!context)
        return 9;
    if (!devicePath)
        return 2;
    Ltfs_Logger* logger = nullptr;
    Ltfs_VirtualDevice* device = nullptr;
    return creation(
        "ERROR ZelLtfsInitModule : ",
        [&]() -> LtfsRetCode {
            logger = newLogger(logCb, userData);
            device = new Ltfs_VirtualDevice(logger, devicePath);
            logger->logMessage(Ltfs_Logger::LOG_VERBOSE, __FILE__, __LINE__, "new device");
            auto* volume = new Ltfs_Volume(logger, device);
            logger->logMessage(Ltfs_Logger::LOG_VERBOSE, __FILE__, __LINE__, "new volume");
            *context = volume;
            return 0;
        },
        [&]() {
            delete device;
            delete logger;
        });
}

void LtfsCloseModule(ZelLtfsContext* context)
{
    if (!context) {
        fprintf(stderr, "ERROR LtfsCloseModule : Invalid Param !\n");
        return;
    }
    if (!*context)
        return;
    destruction("Error while closing LTFS module ", [&]() {
        // The device and logger are taken from the volume before it is deleted. They are then
        // freed in reverse order of creation.
        Ltfs_Volume* volume = *context;
        Ltfs_Device* device = volume->getDevice();
        Ltfs_Logger* logger = volume->getLogger();
        delete volume;
        delete device;
        delete logger;
    });
}

// Frees an extent handed out by LtfsVolumeWrite that was never attached to a file.
LtfsRetCode LtfsFreeData(void* handle, void** data)
{
    if (!handle)
        return 1;
    if (!data)
        return 2;
    // The handle is only the caller's proof of a live library.
    return operation(static_cast<Ltfs_ILoggable*>(nullptr), kBad, [&]() -> LtfsRetCode {
        delete static_cast<Ltfs_Extent*>(*data);
        *data = nullptr;
        return 0;
    });
}

LtfsRetCode LtfsVolumeFormat(ZelLtfsContext context)
{
    return volumeCall(context, 9, [&] { return context->format(); });
}

LtfsRetCode LtfsVolumeLoad(ZelLtfsContext context)
{
    return volumeCall(context, 9, [&] { return context->load(); });
}

LtfsRetCode LtfsVolumeWriteIndex(ZelLtfsContext context)
{
    return volumeCall(context, 9, [&] { return context->flush(); });
}

LtfsRetCode LtfsVolumeCWD(ZelLtfsContext context, const char* path)
{
    // A missing path is checked only when a context exists, so a null context still reports 1
    // through volumeCall.
    if (context && !path)
        return 2;
    return volumeCall(context, 6, [&] { return context->cd(path); });
}

LtfsRetCode LtfsVolumeMkDir(ZelLtfsContext context, const char* path, char recursive)
{
    if (context && !path)
        return 2;
    // recursive counts only when it equals 1. For example, 'y' or 2 makes a non-recursive mkdir.
    return volumeCall(context, 6, [&] { return context->mkdir(path, recursive == 1); });
}

LtfsRetCode LtfsVolumeWrite(ZelLtfsContext context, const char* data, uint32_t length,
                            void** extent)
{
    if (!context)
        return 1;
    // Null data is allowed only with length 0. The extent output is always required.
    if (!extent || (!data && length))
        return 2;
    return operation(context, kUndefined, [&]() -> LtfsRetCode {
        Ltfs_Device* device = context->getDevice();
        // Data go to the data partition, behind what is already there,
        // wherever the last operation left the device.
        if (!device->seek(device->getAppendPos(1)))
            return 9;
        // Made after the seek and freed by unique_ptr on any failure. On success the caller owns
        // it and either attaches it with LtfsVolumeWriteFileAttr or frees it with LtfsFreeData.
        std::unique_ptr<Ltfs_Extent> made(context->createExtent());
        made->mByteCount = length;
        if (!device->write(data, length))
            return 9;
        *extent = made.release();
        return 0;
    });
}

LtfsRetCode LtfsVolumeWriteFileAttr(ZelLtfsContext context, const FamStat* stat, const char* path,
                                    void** extent)
{
    if (!context)
        return 1;
    if (!stat)
        return 2;
    return operation(context, kUndefined, [&]() -> LtfsRetCode {
        std::unique_ptr<Ltfs_File> file(new Ltfs_File(context->getLogger()));
        if (!file->load(stat))
            return 9;
        // The extent is optional. A file can be recorded without data.
        if (extent && *extent) {
            // An addExtent failure is caught here, logged, and turned into 9. The caller's pointer
            // then still owns the extent.
            try {
                file->addExtent(static_cast<Ltfs_Extent*>(*extent));
                *extent = nullptr; // the file owns it now
            } catch (const std::exception& e) {
                handlerLog(context, "Something bad happened : '%s'", e.what());
                return 9;
            }
        }
        // A null path is passed as an empty one. The file is released only once the volume has
        // accepted it.
        if (!context->addFile(file.get(), path ? path : ""))
            return 9;
        file.release();
        return 0;
    });
}

LtfsRetCode LtfsCreateLTFSLabel(Ltfs_Label** label, ZelLogCb logCb, void* userData,
                                const char* volumeUuid, uint32_t blockSize, uint8_t indexPartition)
{
    if (!label)
        return 9;
    Ltfs_Logger* logger = nullptr;
    Ltfs_Label* made = nullptr;
    return creation(
        "ERROR initializing LTFS label : ",
        [&]() -> LtfsRetCode {
            logger = newLogger(logCb, userData);
            made = new Ltfs_Label(logger, indexPartition);
            // A null UUID or a zero block size leaves the label's own value in place.
            if (volumeUuid)
                made->setVolUUID(volumeUuid);
            if (blockSize)
                made->setBlockSize(blockSize);
            logger->logMessage(Ltfs_Logger::LOG_VERBOSE, __FILE__, __LINE__, "new ltfsLabel");
            *label = made;
            return 0;
        },
        [&]() {
            delete made;
            delete logger;
        });
}

void LtfsDeleteLTFSLabel(Ltfs_Label** label)
{
    if (!label) {
        fprintf(stderr, "ERROR LtfsDeleteLTFSLabel : Invalid Param !\n");
        return;
    }
    if (!*label)
        return;
    destruction("Error while deleting index", [&]() { destroyWithLogger(*label); });
}

LtfsRetCode LtfsReadLTFSLabel(Ltfs_Label* label, void* context, xmlInputReadCallback readCb,
                              xmlInputCloseCallback closeCb)
{
    if (!label)
        return 1;
    return readThroughCallbacks(label, "ERROR reading LTFS label : ", context, readCb, closeCb);
}

LtfsRetCode LtfsWriteLTFSLabel(Ltfs_Label* label, void* context, xmlOutputWriteCallback writeCb,
                               xmlOutputCloseCallback closeCb)
{
    if (!label)
        return 1;
    return writeThroughCallbacks(label, context, writeCb, closeCb);
}

LtfsRetCode LtfsGetBlockSizeLTFSLabel(Ltfs_Label* label, uint32_t* blockSize)
{
    if (!label)
        return 1;
    if (!blockSize)
        return 2;
    *blockSize = label->getBlockSize();
    return 0;
}

LtfsRetCode LtfsGetPartitionsLTFSLabel(Ltfs_Label* label, uint32_t* indexPartition,
                                       uint32_t* dataPartition)
{
    if (!label)
        return 1;
    if (!indexPartition || !dataPartition)
        return 2;
    *indexPartition = label->getPartition(0);
    *dataPartition = label->getPartition(1);
    return 0;
}

LtfsRetCode LtfsGetVolumeUUIDLTFSLabel(Ltfs_Label* label, const char** uuid)
{
    if (!label)
        return 1;
    if (!uuid)
        return 2;
    char* text = nullptr;
    // The returned string belongs to the label.
    label->getVolUUID(&text);
    *uuid = text;
    return 0;
}

LtfsRetCode LtfsGetPropertiesLTFSLabel(Ltfs_Label* label, uint32_t* version, const char** creator,
                                       uint64_t* formatTime, const char** volumeUuid,
                                       uint32_t* location, uint32_t* indexPartition,
                                       uint32_t* dataPartition, uint32_t* blockSize,
                                       uint32_t* compression)
{
    if (!label)
        return 1;
    // All nine outputs are required; any null one returns 2 before the label is read.
    if (!version || !creator || !formatTime || !volumeUuid || !location || !indexPartition ||
        !dataPartition || !blockSize || !compression)
        return 2;
    return operation(label, kBad, [&]() -> LtfsRetCode {
        *version = label->getVersion();
        char* text = nullptr;
        label->getCreator(&text);
        *creator = text;
        *formatTime = label->getFormatTime().toUnixTime(Ltfs_Index::getUtcOffset());
        // text is reused for the UUID. The creator pointer was already copied out just above.
        label->getVolUUID(&text);
        *volumeUuid = text;
        *location = label->getLocation();
        *indexPartition = label->getPartition(0);
        *dataPartition = label->getPartition(1);
        *blockSize = label->getBlockSize();
        *compression = label->getCompression() ? 1 : 0;
        return 0;
    });
}

LtfsRetCode LtfsSetLocationLTFSLabel(Ltfs_Label* label, uint8_t location)
{
    if (!label)
        return 1;
    // Stored directly, outside operation.
    label->setLocation(location);
    return 0;
}

LtfsRetCode LtfsCreateVolumeLabel(Ltfs_VolumeLabel** label, ZelLogCb logCb, void* userData,
                                  const char* volumeId, const char* owner)
{
    if (!label)
        return 9;
    Ltfs_Logger* logger = nullptr;
    Ltfs_VolumeLabel* made = nullptr;
    return creation(
        "ERROR initializing ANSI label : ",
        [&]() -> LtfsRetCode {
            logger = newLogger(logCb, userData);
            made = new Ltfs_VolumeLabel(logger);
            // The identifiers are set only when both are given. Otherwise the label keeps its
            // defaults.
            if (volumeId && owner)
                made->setIdentifiers(volumeId, owner);
            logger->logMessage(Ltfs_Logger::LOG_VERBOSE, __FILE__, __LINE__, "new ansiLabel");
            *label = made;
            return 0;
        },
        [&]() {
            delete made;
            delete logger;
        });
}

void LtfsVolumeLabelDelete(Ltfs_VolumeLabel** label)
{
    if (!label) {
        fprintf(stderr, "ERROR LtfsVolumeLabelDelete : Invalid Param !\n");
        return;
    }
    if (!*label)
        return;
    destruction("Error while deleting index", [&]() { destroyWithLogger(*label); });
}

LtfsRetCode LtfsVolumeLabelLoad(Ltfs_VolumeLabel* label, const char* bytes, uint32_t length)
{
    if (!label)
        return 1;
    // bytes and length go to loadRaw unchecked. A false result is reported as 9.
    return operation(label, kBad,
                     [&]() -> LtfsRetCode { return label->loadRaw(bytes, length) ? 0 : 9; });
}

LtfsRetCode LtfsVolumeLabelSave(Ltfs_VolumeLabel* label, const char** text, uint32_t* length)
{
    if (!label)
        return 1;
    if (!text || !length)
        return 2;
    *text = nullptr;
    *length = 0;
    return operation(label, kBad, [&]() -> LtfsRetCode {
        char* raw = nullptr;
        unsigned size = 0;
        label->getRaw(&raw, &size);
        *text = raw;
        *length = size;
        return 0;
    });
}

LtfsRetCode LtfsVolumeLabelGetProperties(Ltfs_VolumeLabel* label, const char** volumeId,
                                         const char** owner)
{
    if (!label)
        return 1;
    return operation(label, kBad, [&]() -> LtfsRetCode {
        // Each output is optional. A null pointer skips that property.
        if (volumeId)
            *volumeId = label->getVolumeId();
        if (owner)
            *owner = label->getOwnerId(true);
        return 0;
    });
}

} // extern "C"
