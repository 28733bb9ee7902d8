/*
 * The callbacks a Session hands to the libraries it opens: the log adapters
 * of the file access layer and the digest library (user data: the
 * Session), and those of the storage-class and path service (each takes
 * the service's context, whose first two words are the server client's and
 * the file access layer's contexts). Private to the library.
 */
#ifndef ZEL_CAMCPP_SESSIONCALLBACKS_H
#define ZEL_CAMCPP_SESSIONCALLBACKS_H

#include <stdint.h>

#include "zel/sqm.h"
#include "zel/zel_common.h"

namespace ZEL {

// Debug lines: nothing. Any other line: the sink's error, with the
// library's source file as where. Always 0.
ZelRetCode FAM_log_CB(void* session, const char* file, uint32_t line, ZelLogSeverity severity,
                      const char* text);
ZelRetCode DCM_log_CB(void* session, const char* file, uint32_t line, ZelLogSeverity severity,
                      const char* text);

// get_host_info_v2 by "HA_NAME", "H_HOST_TYPE" and "H_SHAREDFS_TYPE": the
// row's node (unset when none) and OS types; the command's code.
int32_t SQM_getHostInfo_CB(s_SQMModuleContext* ctx, const char* hostName, int32_t hostType,
                           int32_t sharedFsType, int64_t* hostNode, int32_t* unixType, int32_t* windowsType);
// FamGetMountInfoMB on the service's file-access context (13 for a null
// path); the first three outputs cleared first.
int32_t SQM_getMountInfo_CB(s_SQMModuleContext* ctx, const char* path, char** first, char** second,
                            uint32_t* type, uint32_t* number);
// The proxy list's declaration for the path: a copy of the resolved path
// (freed by SQM_free_CB), the target's node and OS type; nothing written
// when none serves it. Always 0.
int32_t SQM_resolveProxyIo_CB(s_SQMModuleContext* ctx, const char* path, char** resolved, int64_t* hostNode,
                              int32_t* osType, void* proxyList);
// The server's last error word (2 when none can be read).
int32_t SQM_getLastError_CB(s_SQMModuleContext* ctx);
// The objects and blocks the service gives back. Objects are the metadata
// lists of the storage classes, given as MetadataList pointers: deleted
// (null: nothing). Blocks: the C library's free. Always 0.
int32_t SQM_deleteObject_CB(void* object);
int32_t SQM_free_CB(void* block);

} // namespace ZEL

#endif
