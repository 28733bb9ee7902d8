/*
 * libzelavidws: the client of the media host's web services, our own
 * realisation (see README.md). One handle per user; each call that asks the
 * service something is one HTTP POST of a small XML document to
 * http://<host>:<port>/avidws with Basic credentials, answered by an XML
 * document carrying a result code and the result's elements.
 *
 * C interface, fixed-width types, no exception crossing it. Every call
 * returns an AvidWSRetCode.
 *
 * A handle is used by one thread at a time; handles are independent, so
 * requests on several threads each keep their own. The library starts
 * libcurl's and libxml2's process-wide state itself, once per process,
 * whatever thread gets there first.
 *
 * Memory handed out (the workgroup detail's texts) comes from the caller's
 * allocator when AvidWSInitModule was given one, from the C heap otherwise,
 * and goes back through the matching AvidWSMemFree* call.
 *
 * Time-outs: 10 s to connect, 60 s for a whole call. A positive integer in
 * ZEL_TEST_TIME_SCALE when the handle is made divides both (tests).
 */
#ifndef ZEL_AVIDWS_H
#define ZEL_AVIDWS_H

#include <stddef.h>
#include <stdint.h>

#include "zel/zel_common.h"

ZEL_BEGIN_C

/* Results. */
typedef enum AvidWSRetCode {
    AVIDWS_RC_OK = 0,
    AVIDWS_RC_NO_MEMORY = 2,     /* an allocation failed */
    AVIDWS_RC_NOT_FOUND = 5,     /* the service found nothing */
    AVIDWS_RC_BAD_ARGUMENT = 13, /* a null handle or pointer, a value out of range */
    AVIDWS_RC_TRANSPORT = 20,    /* no HTTP answer: connection, time-out, closed */
    AVIDWS_RC_HTTP_STATUS = 21,  /* an HTTP status other than 200 (401: credentials) */
    AVIDWS_RC_BAD_REPLY = 22     /* a reply refused: not the protocol's, too large, a field wrong */
} AvidWSRetCode;

/* Longest host name accepted, in bytes. */
#define AVIDWS_MAX_HOST 255

/* An open client. */
typedef struct AvidWSModule* AvidWSHandle;

/* What the service knows of this host: its workgroup first. Every text is
 * the library's (zero-terminated UTF-8) until AvidWSMemFreeWorkgroupDetail. */
typedef struct AvidWSWorkgroupDetail {
    char* workgroupName; /* the workgroup this host belongs to */
    char* hostName;      /* the host name the service matched ("" when it said none) */
} AvidWSWorkgroupDetail;

/* Log callback: (user data, source file, line, severity 0 debug to 3
 * error, text), as the family's ZelLogCb. Texts never hold the password
 * nor the request's credentials. */
typedef ZelLogCb AvidWSLogCb;

/* Opens a client. The three memory callbacks are given all or none (else
 * 13); `reserved` must be 0 (else 13), as must be a null `handle`. Starts
 * the process-wide state of libcurl on first use; fails with 20 only when
 * libcurl cannot start. *handle is set on success, untouched otherwise. */
ZEL_EXPORT uint32_t AvidWSInitModule(ZelMallocCb mallocCb, ZelReallocCb reallocCb, ZelFreeCb freeCb,
                                     AvidWSHandle* handle, uint32_t reserved);

/* Sets (or, with a null callback, removes) the log callback. Every call
 * that reaches the service logs one debug line (operation, host:port, HTTP
 * status, result), and each failure one error line saying why. 13 for a
 * null handle. */
ZEL_EXPORT uint32_t AvidWSSetLogCb(AvidWSHandle handle, AvidWSLogCb callback, void* userData);

/* Closes the client at *handle and sets it to null; the password it held is
 * wiped. A null pointer or a null handle: 0, nothing done. */
ZEL_EXPORT uint32_t AvidWSCloseModule(AvidWSHandle* handle);

/* The service later calls reach: host name (1 to 255 bytes of letters,
 * digits, '.', '-', '_', or an IPv6 address in brackets), port (0 for
 * HTTP's 80, at most 65535), user and password for Basic credentials (a
 * null one is empty; the user holds no ':' nor control character). Nothing
 * is sent. 13 for a null handle or host, or a value outside those rules;
 * the previous settings then stay. */
ZEL_EXPORT uint32_t AvidWSSetConnectionInfo(AvidWSHandle handle, const char* host, int32_t port,
                                            const char* user, const char* password);

/* Asks the service which workgroup this host (gethostname) belongs to and
 * fills *detail. Both reserved arguments must be 0. 0 with the detail
 * filled; 5 when the service knows no workgroup for the host; 13 for a null
 * handle or detail, a reserved argument not 0, or no connection set; 20,
 * 21, 22 as their names say; any other code the service answers, as it
 * is. *detail is written only on success. */
ZEL_EXPORT uint32_t AvidWSCheckLocalHost(AvidWSHandle handle, AvidWSWorkgroupDetail* detail,
                                         uint32_t reserved1, uint32_t reserved2);

/* Frees the texts of a detail that AvidWSCheckLocalHost filled on this
 * handle (the record itself is the caller's, passed by value). 13 for a
 * null handle. */
ZEL_EXPORT uint32_t AvidWSMemFreeWorkgroupDetail(AvidWSHandle handle, AvidWSWorkgroupDetail detail);

/* ---- Profiles, assets, relatives and files ----------------------------------
 * Every array and text these calls hand out is the library's (from the
 * caller's allocator when one was given) until the matching AvidWSMemFree*
 * call, given the same handle, array and count. Out-parameters are written
 * only on success (0); on any failure they are left as they were. Every
 * count a reply states is checked against the entries it holds, every
 * required field must be there, and a reply that breaks either is refused
 * (22). Attribute values are never logged. A null handle, workgroup, MOB ID
 * or out-parameter gives 13 with nothing sent, as does a call before
 * AvidWSSetConnectionInfo. */

/* Attribute groups. */
#define AVIDWS_GROUP_SYSTEM 0
#define AVIDWS_GROUP_USER 1

/* One attribute of an asset. */
typedef struct AssetAttribute {
    int32_t group; /* AVIDWS_GROUP_SYSTEM or AVIDWS_GROUP_USER */
    char* name;
    char* value;   /* "" when the service gave none */
} AssetAttribute;

/* Which attribute to read: a group and a name (value null, not read). */
typedef struct AttributeSpec {
    int32_t group;
    const char* name;
    const char* value;
} AttributeSpec;

/* The attributes of one asset. */
typedef struct AssetAttributes {
    AssetAttribute* attributes;
    int32_t count;
} AssetAttributes;

/* A profile of a workgroup. */
typedef struct ProfileDetail {
    char* name;
    char* resolution; /* the profile's resolution name, "" when none */
} ProfileDetail;

/* A media file of an asset: 64 bytes, in this order. */
typedef struct FileLocation {
    char* mobId;        /* the file's own MOB ID */
    char* name;         /* the file's name, "" when none */
    int32_t available;  /* 0: not available online */
    char* path;         /* full path (UNC) */
    char* workspace;    /* "" when none */
    char* resolution;   /* "" when none */
    int64_t size;       /* bytes, 0 when unknown */
    void* reserved;     /* null */
} FileLocation;

/* The profiles of a workgroup: *profiles (null with a count of 0) and
 * *count. 0, also with no profile; other results as AvidWSCheckLocalHost's. */
ZEL_EXPORT uint32_t AvidWSGetProfile(AvidWSHandle handle, const char* workgroup, ProfileDetail** profiles,
                                     int32_t* count);
/* Frees what AvidWSGetProfile gave. 13 for a null handle. */
ZEL_EXPORT uint32_t AvidWSMemFreeProfileDetails(AvidWSHandle handle, ProfileDetail* profiles, int32_t count);

/* Hands the asset to a job of the service that uses the named profile;
 * *jobNumber (may be null) receives the service's job number. `reserved`
 * must be 0. */
ZEL_EXPORT uint32_t AvidWSJobUsingProfile(AvidWSHandle handle, uint32_t reserved, const char* profile,
                                          const char* workgroup, const char* mobId, uint32_t* jobNumber);

/* The attributes of `idCount` assets (1 to 65,536 ids, none null), those
 * named by `specs` (specCount of them, each with a group and a name), or
 * all of them when specCount is 0. `assetManager` 1 asks the asset
 * manager's view of the assets. *results receives exactly one
 * AssetAttributes per id, in the order asked, and *count idCount: a reply
 * with another number of assets is refused (22). 5 when the service finds
 * none of them. */
ZEL_EXPORT uint32_t AvidWSGetAttributes(AvidWSHandle handle, uint32_t assetManager, const char* workgroup,
                                        const char* const* mobIds, int32_t idCount, const AttributeSpec* specs,
                                        int32_t specCount, AssetAttributes** results, int32_t* count);
/* Frees what AvidWSGetAttributes or AvidWSFindRelatives gave. */
ZEL_EXPORT uint32_t AvidWSMemFreeAssetsAttributes(AvidWSHandle handle, AssetAttributes* results, int32_t count);

/* The assets related to one asset (a sequence's clips), each with the
 * attributes `specs` name (all when specCount is 0). 5: no relatives. */
ZEL_EXPORT uint32_t AvidWSFindRelatives(AvidWSHandle handle, const char* workgroup, const char* mobId,
                                        const AttributeSpec* specs, int32_t specCount, AssetAttributes** results,
                                        int32_t* count);

/* The media files of an asset. `reserved` must be 0. 5: no file. */
ZEL_EXPORT uint32_t AvidWSGetFileDetails(AvidWSHandle handle, uint32_t reserved, const char* workgroup,
                                         const char* mobId, FileLocation** files, int32_t* count);
/* Frees what AvidWSGetFileDetails gave. */
ZEL_EXPORT uint32_t AvidWSMemFreeFileLocationArray(AvidWSHandle handle, FileLocation* files, int32_t count);

/* ---- Attributes written, reservations, deletion ------------------------- */

/* Most attributes AvidWSSetAttributes sends in one call. */
#define AVIDWS_MAX_SET_ATTRIBUTES 4096

/* Writes `count` attributes (1 to AVIDWS_MAX_SET_ATTRIBUTES, each with a
 * group AVIDWS_GROUP_SYSTEM or AVIDWS_GROUP_USER, a name of 1 to 1,024
 * bytes and a value of at most 1,024 bytes, null taken as "") on the asset
 * `mobId`, in order. 13 with nothing sent for a null or out-of-range
 * argument; 5 when the service knows no such asset. The values travel in
 * the request only: no log line holds one. */
ZEL_EXPORT uint32_t AvidWSSetAttributes(AvidWSHandle handle, const char* workgroup, const char* mobId,
                                        const AssetAttribute* attributes, int32_t count);

/* A reservation on an asset: who set it, until when, on what. */
typedef struct ReservationEntry {
    char* user;
    char* expiry;
    char* target;
} ReservationEntry;

/* The reservations of an asset: `entries` (null when count is 0) and their
 * number. Freed by value with AvidWSMemFreeReservationList. */
typedef struct ReservationList {
    ReservationEntry* entries;
    uint32_t count;
} ReservationList;

/* The reservations set on the asset `mobId`; a list with count 0 when it has
 * none. `reserved` must be 0. The reply's count must equal the entries it
 * holds (at most 2^20), each with its three fields, else 22. 5 when the
 * service knows no such asset. *list is written only on success. */
ZEL_EXPORT uint32_t AvidWSGetReservations(AvidWSHandle handle, const char* workgroup, const char* mobId,
                                          uint32_t reserved, ReservationList* list);
/* Frees what AvidWSGetReservations gave (the record is the caller's, passed
 * by value). 13 for a null handle. */
ZEL_EXPORT uint32_t AvidWSMemFreeReservationList(AvidWSHandle handle, ReservationList list);

/* Deletes the asset at `assetReference` (its path in the workgroup). The
 * three reserved arguments must be 0. A null or empty reference gives 13
 * with nothing sent: an empty one could name the workgroup's root. 5 when
 * the service finds no such asset. */
ZEL_EXPORT uint32_t AvidWSDeleteAsset(AvidWSHandle handle, const char* workgroup, const char* assetReference,
                                      uint32_t reserved1, uint32_t reserved2, uint32_t reserved3);

ZEL_END_C

#ifdef __cplusplus
static_assert(sizeof(FileLocation) == 64, "FileLocation is 64 bytes");
static_assert(offsetof(FileLocation, available) == 16 && offsetof(FileLocation, path) == 24 &&
                  offsetof(FileLocation, resolution) == 40 && offsetof(FileLocation, size) == 48 &&
                  offsetof(FileLocation, reserved) == 56,
              "FileLocation's layout");
#else
_Static_assert(sizeof(FileLocation) == 64, "FileLocation is 64 bytes");
#endif

#endif
