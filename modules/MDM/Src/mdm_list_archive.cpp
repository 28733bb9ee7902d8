/*
 * Archiving object lists: the objects the caller's walker names, each
 * described by its object-information record and read through the storage
 * table, in one multiplex session.
 */
#include <cstdlib>
#include <cstring>

#include "mdm_fam.h"
#include "zel/fam/fam_bar.h"
#include "zel/fam/fam_obj.h"

#define UNIT MDM_UNIT_FAM

namespace {

/* The list flags that the archive accepts: at least one of bits 0 to 2;
 * bit 0 without bit 2 only without a side callback; bit 2 only with bit 0
 * and a side callback. */
bool archive_flags_valid(uint32_t flags, bool side)
{
    const uint32_t alt = flags & MDM_LIST_ALT_STREAMS, toSide = flags & MDM_LIST_ALT_TO_SIDE;
    if (!(flags & (MDM_LIST_ALT_STREAMS | MDM_LIST_DATA | MDM_LIST_ALT_TO_SIDE)))
        return false;
    if (alt && !toSide && side)
        return false;
    if (toSide && !(alt && side))
        return false;
    return true;
}

/* Whether DISABLE_ACL_TEXT_STREAM turns the access-control text off. */
bool acl_text_disabled(MdmContext* ctx)
{
    const char* env = getenv("DISABLE_ACL_TEXT_STREAM");
    if (!env)
        return false;
    size_t n = strlen(env) + 1;
    char* copy = (char*)MdmMemAlloc(ctx, n);
    if (!copy) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to allocate memory");
        return false;
    }
    memcpy(copy, env, n);
    const bool off = atoi(copy) != 0;
    MdmMemFree(ctx, copy);
    return off;
}

} // namespace

MdmRetCode MultiplexObjectList(MdmContext* ctx, BmmContext* bmm, uint32_t listFlags,
                               uint32_t srcFormat, uint32_t dstFormat, MdmAltStreamsCb sideCb,
                               void* userData, uint32_t userCount,
                               const MdmUserCallback* userCallbacks, MdmTagCb outCb,
                               MdmNextObjectCb nextCb, MdmNotifyCb notifyCb, void* notifyUserData,
                               MdmStorageInfo* storage)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    // `extended` is set by either extended-stat flag. `aclText` needs the ACL flag specifically,
    // and because of `&&` the environment is read only when that flag is set.
    const bool extended = (listFlags & (MDM_LIST_EXTENDED_STAT | MDM_LIST_EXTENDED_STAT_ACL)) != 0;
    const bool aclText = (listFlags & MDM_LIST_EXTENDED_STAT_ACL) && !acl_text_disabled(ctx);
    // The formats are checked before the flags. An unsupported pair returns MDM_RC_ERR_NOT_SUPP
    // without a log line here.
    if (!mdm_fam_formats_valid(ctx, srcFormat, dstFormat))
        return MDM_RC_ERR_NOT_SUPP;
    // Example: ALT_STREAMS|DATA with a side callback is rejected, because the alternate streams
    // would need ALT_TO_SIDE to reach that callback. ALT_TO_SIDE without ALT_STREAMS is rejected
    // too.
    if (!archive_flags_valid(listFlags, sideCb != nullptr)) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid flags=0x%x, retcode=%d", (unsigned)listFlags,
                (int)MDM_RC_ERR_PARAM);
        return MDM_RC_ERR_PARAM;
    }
    // The walker is mandatory. `userCallbacks` may be null only when `userCount` is 0.
    if (!nextCb || (userCount && !userCallbacks)) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    MdmFamCall c;
    MdmRetCode rc = mdm_fam_call_open(ctx, c, storage, listFlags, 0, notifyCb, notifyUserData,
                                      "initStorageAccessCb failed retcode = 0x%x");
    if (rc != MDM_RC_OK) {
        // Even a failed open leaves `c` to release. Before the session starts, every release
        // passes false for all three flags.
        mdm_fam_list_release(ctx, c, false, false, false);
        return rc;
    }
    MdmInternalHandle& h = c.handle;
    h.listFlags = listFlags;
    MdmCallbackRecord& rec = c.record;
    rec.userData = userData;
    // This is the initial attribute mask only. Each object replaces it with its own mask further
    // down.
    h.attrMask = FAM_BAR_FOLLOW;
    h.handleFlags = listFlags;
    // `bmm` may be null. Whether the caller supplied it also decides, per object, whether the
    // pipeline can be treated as still empty.
    if ((rc = mdm_take_pipeline(ctx, UNIT, bmm, false, &c.bmm)) != MDM_RC_OK) {
        mdm_fam_list_release(ctx, c, false, false, false);
        return rc;
    }
    h.op.bmm = c.bmm;
    // Both tag lists are cleared before the default output tag is registered, so nothing from an
    // earlier call stays attached.
    MdmResetInCbList(ctx);
    MdmResetOutCbList(ctx);
    if ((rc = RegisterOutCallback(ctx, MDM_TAG_DEFAULT_OUT, outCb)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback to write streams");
        MdmFreeInCbList(ctx);
        mdm_fam_list_release(ctx, c, false, false, false);
        return rc;
    }
    int32_t b = BmmSetReadCb(c.bmm, mdm_fam_bmm_read_data, &rec);
    // The write callback is installed only if installing the read callback returned 0. From this
    // point on, releases pass true as the first flag.
    if (b != 0 || (b = BmmSetWriteCb(c.bmm, MdmBufCellWriteCb, &rec)) != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "%s failed with ret=%d",
                b == 0 ? "BmmSetWriteCb" : "BmmSetReadCb", (int)b);
        mdm_fam_list_release(ctx, c, true, false, false);
        return MDM_RC_UNDEFINED_ERR;
    }
    if ((rc = MdmSetObjectTypeCb(ctx, MdmHandleObjectTypeCb, &rec)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmSetObjectTypeCb failed with error %d", (int)rc);
        mdm_fam_list_release(ctx, c, true, false, false);
        return rc;
    }
    if ((rc = MdmStartMultiplexSession(ctx, &rec)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmStartMultiplexSession failed with error %d", (int)rc);
        mdm_fam_list_release(ctx, c, true, false, false);
        return rc;
    }

    // `info` is reused for every object. Its per-object fields are reset before each walker call,
    // and `version` is set again when a failure record is built.
    MdmObjInfo info{};
    info.version = MDM_OBJINFO_VERSION;
    FamStat ownStat{};
    // This is set once a storage stat has been attempted, even a failed one, so `freeStatCb` also
    // runs for a failed stat.
    bool ownStatMade = false;
    // It starts true, so the first object is also preceded by a between-objects event.
    bool previousEnded = true;
    /* The library's own pipeline, emptied and left untouched since: the
     * objects read straight from the storage (no operator, no caller's
     * producer) do not use it, and emptying it again changes nothing. */
    bool pipelineEmpty = false;

    /* Releases the object of the current iteration (and its stat). */
    auto release_object = [&](bool logStat) -> uint32_t {
        // This keeps the first nonzero storage code: the alternate-stream release comes first,
        // then the handle release. A stat-release failure is never returned, only logged at debug
        // level when `logStat` is true.
        uint32_t first = 0;
        if (ownStatMade) {
            uint32_t r = c.table.freeStatCb(c.storage, &ownStat);
            if (r != 0 && logStat)
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Unable to release structure memory, retcode=%d",
                        (int)r);
            ownStatMade = false;
        }
        if (h.opened) {
            uint32_t r = mdm_fam_release_alt_streams(&h);
            if (r != 0) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to release memory, retcode=%d", (int)r);
                first = r;
            }
            // The handle is released even when releasing the alternate streams failed. Its own
            // error is logged and kept only if that earlier release succeeded.
            r = c.table.releaseHandleCb(c.storage, &h.object);
            h.object = nullptr;
            h.opened = 0;
            if (r != 0 && first == 0) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to close the file \"%s\", retcode=%d",
                        h.path ? h.path : "", (int)r);
                first = r;
            }
        }
        return first;
    };
    /* A failure that aborts the list: the stream is left without its end. */
    auto abort_list = [&](MdmRetCode code, bool freeLists) -> MdmRetCode {
        // Stat-release failures are not logged on this path. Every release after the session has
        // started passes true as its second argument.
        release_object(false);
        mdm_fam_list_release(ctx, c, freeLists, true, false);
        return code;
    };

    for (;;) {
        // Alternate streams fetched for the previous object are freed here, at the start of the
        // next iteration. A failure ends the list with the storage code mapped.
        if (h.altStreamsFetched == MDM_ALT_FETCHED) {
            uint32_t r = mdm_fam_release_alt_streams(&h);
            if (r != 0) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to release memory, retcode=%d", (int)r);
                return abort_list(mdm_map_storage_code(r), false);
            }
        }
        h.altStreamsFetched = MDM_ALT_NOT_FETCHED;
        h.altStreamsSent = 0;
        // A walker that returns `lastRecord` 0 gets no between-objects event before the next
        // record, so one object's several records stay together.
        if (previousEnded)
            mdm_list_event(ctx, MDM_EVENT_BETWEEN_OBJECTS, 0, 0, 0);

        info.stat = nullptr;
        info.mask = 0;
        info.zoneOffsetValid = info.zoneLengthValid = 0;
        info.zoneOffset = info.zoneLength = 0;
        info.objectStatus = 0;
        // `lastRecord` defaults to 1, so a walker that leaves it alone describes each object in a
        // single record.
        info.lastRecord = 1;
        // Any non-OK answer ends the loop. MDM_RC_ERR_NOT_FOUND is the quiet, normal end. Other
        // codes are logged but still lead to an ordinary session end and MDM_RC_OK.
        MdmRetCode next = nextCb(userData, &info);
        if (next != MDM_RC_OK) {
            if (next != MDM_RC_ERR_NOT_FOUND)
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to get next object to process, retcode=%d",
                        (int)next);
            break;
        }
        previousEnded = info.lastRecord == 1;

        /* The stat: the caller's, or the storage's. */
        uint32_t resultCode = 0;
        // The storage stat is used only when the walker supplied no stat of its own.
        if (!info.stat) {
            uint32_t flags = extended ? MDM_LIST_STAT_EXTENDED : (uint32_t)FAM_STAT_QUICK;
            // The stat follows links only when the object's attribute mask contains
            // FAM_BAR_FOLLOW.
            if (!(info.attributeMask & FAM_BAR_FOLLOW))
                flags |= FAM_STAT_NOFOLLOW;
            ownStat = FamStat{};
            uint32_t r = c.table.statObjectCb(c.storage, info.storagePath, info.objectId, flags, &ownStat);
            ownStatMade = true;
            if (r == 0) {
                info.stat = &ownStat;
                info.statValid = 1;
                info.mask |= MDM_OI_STAT_VALID | MDM_OI_STAT_TYPE | (extended ? MDM_OI_STAT_GROUPS : 0);
            } else {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Stat failed on \"%s\", retcode=%d",
                        info.storagePath ? info.storagePath : "", (int)r);
                // A failed stat skips the open and turns this object into a failure record
                // instead.
                resultCode = MDM_OI_RC_STAT_FAILED;
            }
        }

        /* The object's state. */
        h.objectId = info.objectId;
        h.path = info.storagePath;
        h.op.bmm = c.bmm;
        h.op.writeFailed = h.op.writeError = 0;
        h.op.operatorSet = 0;
        h.op.targetFormat = dstFormat;
        h.op.lastRead = 0;
        h.altStreamsCb = sideCb;
        // The access-control text bit is added to the walker's own attribute mask, for every
        // object.
        h.attrMask = info.attributeMask | (aclText ? (uint32_t)FAM_BAR_ACL_TEXT : 0u);
        h.object = nullptr;
        h.opened = 0;
        h.altStreamsFailed = 0;
        h.altReadPtr = nullptr;
        h.altReadLeft = 0;
        h.altReadError = 0;
        h.zonePending = 1;
        h.zoneOffsetValid = info.zoneOffsetValid == 1;
        h.zoneOffset = info.zoneOffset;
        h.zoneLimitValid = info.zoneLengthValid == 1;
        h.zoneLimitLeft = info.zoneLength;
        // The zone offset and length are copied both into the handle and into the operator's skip
        // and limit counters.
        h.op.skipPending = h.zoneOffsetValid;
        h.op.skipLeft = h.zoneOffsetValid ? info.zoneOffset : 0;
        h.op.limitSet = h.zoneLimitValid;
        h.op.limitLeft = h.zoneLimitValid ? info.zoneLength : 0;
        // The wait word is cut to 32 bits.
        h.readyWord = (uint32_t)info.waitWord;
        h.bytesRead = 0;
        h.truncated = h.padded = 0;
        h.objectType = info.stat ? info.stat->type : MDM_TAG_NONE;
        h.expectedSize = 0;
        // Worked example: size 1000, zone offset 300, zone length 500 gives 1000-300=700, then
        // 500. An offset of 1200 gives 0. The size is written back into the stat, the walker's own
        // stat included, only when a zone is given.
        if (info.stat && info.stat->type == FAM_OBJ_FILE) {
            /* The object travels with exactly the size it announces: the
             * size from the zone's offset on, at most the zone's length. */
            uint64_t size = info.stat->size;
            if (h.zoneOffsetValid)
                size = size > info.zoneOffset ? size - info.zoneOffset : 0;
            if (h.zoneLimitValid && info.zoneLength < size)
                size = info.zoneLength;
            if (h.zoneOffsetValid || h.zoneLimitValid)
                info.stat->size = size;
            h.expectedSize = size;
        }

        /* Open it and describe it, or describe the failure. */
        if (resultCode == 0) {
            // An open is attempted only when a stat exists. A failed open also becomes a failure
            // record.
            rc = mdm_open_for_read(ctx, &h, false);
            if (rc != MDM_RC_OK)
                resultCode = MDM_OI_RC_OPEN_FAILED;
        }
        uint32_t length = 0;
        if (resultCode == 0) {
            // If building the record fails, the object is released and reported, then skipped
            // without multiplexing. `previousEnded` has already taken this object's `lastRecord`.
            rc = MdmBuildFamObjInfoStream(&rec, h.fam, &info, &length, 0, 0);
            if (rc != MDM_RC_OK) {
                release_object(true);
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmBuildFamObjInfoStream failed with error %d", (int)rc);
                mdm_list_event(ctx, MDM_EVENT_OBJECT_FAILED, MDM_OBJECT_FAILED_INFO, info.objectId,
                               info.objectStatus);
                continue;
            }
        } else {
            info.version = MDM_OBJINFO_VERSION;
            // A failure record carries only the result code, with the stat cleared.
            info.mask = MDM_OI_RETCODE_FORM;
            info.resultCode = resultCode;
            info.statValid = 0;
            info.stat = nullptr;
            rc = MdmBuildRetCodeInfoStream(&rec, h.fam, &info, &length);
            if (rc != MDM_RC_OK) {
                release_object(true);
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmBuildRetCodeInfoStream failed with error %d", (int)rc);
                mdm_list_event(ctx, MDM_EVENT_OBJECT_FAILED, MDM_OBJECT_FAILED_INFO, info.objectId,
                               info.objectStatus);
                continue;
            }
            // The notification callback is cleared while the failure record is multiplexed. It is
            // put back afterwards, when one was given.
            MdmSetNotifyCb(ctx, nullptr, nullptr);
        }

        /* The data format, and the pipeline emptied. */
        const bool whole = resultCode == 0;
        bool direct = true;
        uint32_t dataTag = mdm_format_tag(dstFormat);
        if (whole) {
            const uint32_t own = info.dataFormat;
            // Example: destination 2 with an object in format 3 (in range) keeps the object's own
            // tag and format, and no operator is set. A zero on either side, or equal formats,
            // goes through MdmFormatOperator instead.
            if (dstFormat != 0 && own != 0 && own != dstFormat && own < MDM_DATA_FORMAT_COUNT) {
                dataTag = mdm_format_tag(own);
                h.op.targetFormat = own;
            } else {
                MdmFormatPair pair{};
                if ((rc = MdmFormatOperator(own, dstFormat, &pair)) != MDM_RC_OK) {
                    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                            "Unable to perform the requested operation (src format=%d, dst format=%d), "
                            "error=%d",
                            (int)own, (int)dstFormat, (int)rc);
                    return abort_list(MDM_RC_ERR_NOT_SUPP, false);
                }
                // The operator is set on the pipeline for each object that takes this branch.
                // `direct` stays true only for BMM_ACTION_NONE.
                int32_t r = mdm_bmm_ops->setAction(c.bmm, (int32_t)pair.action, (int32_t)pair.codec);
                if (r != 0) {
                    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                            "Unable to initialize the requested operator (action=%d, codec=%d), error=%d",
                            (int)pair.action, (int)pair.codec, (int)r);
                    return abort_list(MDM_RC_UNDEFINED_ERR, false);
                }
                direct = pair.action == BMM_ACTION_NONE;
            }
            // The buffer reset is skipped only when the previous object left the pipeline empty
            // and this object needs no operator either.
            if (!(pipelineEmpty && direct)) {
                int32_t r = mdm_bmm_ops->resetBuffer(c.bmm, 0);
                if (r != 0) {
                    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmResetBuffer failed with ret=%d", (int)r);
                    return abort_list(MDM_RC_UNDEFINED_ERR, true);
                }
            }
            // The pipeline counts as empty only when the object is direct, no caller pipeline was
            // given and there are no user callbacks. With a caller's `bmm`, the pipeline is reset
            // before every object.
            pipelineEmpty = direct && !bmm && userCount == 0;
        }

        /* The object's producers: as the previous object's, most of the
         * time, and then left registered (the tags of `want` ascend as the
         * list keeps them: 50, 100, then a data tag above 100). */
        const bool altTag =
            whole && (((listFlags & MDM_LIST_ALT_STREAMS) && !sideCb) || (listFlags & MDM_LIST_ALT_TO_SIDE));
        // `info.stat` is non-null here, because `whole` requires the stat to have succeeded or to
        // have come from the walker.
        const bool dataOn = whole && (listFlags & MDM_LIST_DATA) && info.stat->type == FAM_OBJ_FILE;
        MdmCbEntry want[3] = {{MDM_TAG_OBJECT_INFO, MDM_DIR_IN, MdmReadInfoBuffer}};
        uint32_t wanted = 1;
        if (altTag)
            want[wanted++] = {MDM_TAG_FAM_ALT_STREAMS, MDM_DIR_IN, mdm_fam_read_alt_streams};
        if (dataOn)
            want[wanted++] = {dataTag, MDM_DIR_IN, direct ? mdm_fam_read_standard_data : MdmOperatorReadData};
        // The previous registration is kept only when there are no user callbacks (or the record
        // is a failure record) and the in list already holds `want`. Otherwise the list is
        // rebuilt.
        const bool registered = (userCount == 0 || !whole) && mdm_in_list_holds(ctx, want, wanted);
        if (!registered)
            MdmResetInCbList(ctx);
        // Object information is registered first, then alternate streams, data, and user tags in
        // their given order.
        if (!registered && (rc = RegisterInCallback(ctx, MDM_TAG_OBJECT_INFO, MdmReadInfoBuffer)) != MDM_RC_OK)
            return abort_list(rc, false);
        if (whole && !registered) {
            if (altTag) {
                rc = RegisterInCallback(ctx, MDM_TAG_FAM_ALT_STREAMS, mdm_fam_read_alt_streams);
                if (rc != MDM_RC_OK) {
                    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback to read FAM alternate stream");
                    return abort_list(rc, false);
                }
            }
            if (dataOn) {
                rc = RegisterInCallback(ctx, dataTag, direct ? mdm_fam_read_standard_data : MdmOperatorReadData);
                if (rc != MDM_RC_OK) {
                    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                            "Unable to register callback to read FAM standard data stream, retcode=%d", (int)rc);
                    MdmFreeInCbList(ctx);
                    return abort_list(rc, false);
                }
            }
            for (uint32_t i = 0; i < userCount; i++) {
                if ((rc = RegisterInCallback(ctx, userCallbacks[i].tag, userCallbacks[i].cb)) != MDM_RC_OK) {
                    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback to read user defined stream");
                    MdmFreeInCbList(ctx);
                    return abort_list(rc, false);
                }
            }
        }
        // With a side callback, unless ALT_TO_SIDE is set, alternate streams are sent before the
        // object is multiplexed. A failure here is only logged and the object goes on.
        if (whole && sideCb && !(listFlags & MDM_LIST_ALT_TO_SIDE) && mdm_fam_send_alt_streams(&rec) != MDM_RC_OK)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write alternate streams");

        // Multiplex receives a copy of the object's status word, not `info.objectStatus` itself.
        uint32_t statusWord = info.objectStatus;
        rc = Multiplex(ctx, info.objectId, &rec, &statusWord);

        if (!whole) {
            // The caller's notification callback is put back before the failure event is emitted.
            // The failure kind depends on whether stat or open failed.
            MdmRetCode n = notifyCb ? MdmSetNotifyCb(ctx, notifyCb, notifyUserData) : MDM_RC_OK;
            if (n != MDM_RC_OK) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to set notification callback, retcode = %d", (int)n);
                return abort_list(n, false);
            }
            mdm_list_event(ctx, MDM_EVENT_OBJECT_FAILED,
                           resultCode == MDM_OI_RC_STAT_FAILED ? MDM_OBJECT_FAILED_STAT : MDM_OBJECT_FAILED_OPEN,
                           info.objectId, info.objectStatus);
        }
        // MDM_RC_ERR_NOT_READY still counts as a finished object. Any other error drops the cells,
        // resets the buffer with 1 and ends the list with `rc`, or MDM_RC_UNDEFINED_ERR if that
        // reset fails.
        if (rc != MDM_RC_OK && rc != MDM_RC_ERR_NOT_READY) {
            mdm_cells_to_spare(&h.op);
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Object transmission failed");
            release_object(false);
            int32_t r = mdm_bmm_ops->resetBuffer(c.bmm, 1);
            if (r != 0) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmResetBuffer failed with ret=%d", (int)r);
                rc = MDM_RC_UNDEFINED_ERR;
            }
            mdm_fam_list_release(ctx, c, true, true, false);
            return rc;
        }
        // Cells left over from the object are moved to spare before the next object, so they never
        // mix with its data.
        if (h.op.cellsFirst) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "BufCell list not empty");
            mdm_cells_to_spare(&h.op);
        }
        // This is the only place where a release failure ends the list, here with the lists freed.
        uint32_t r = release_object(true);
        if (r != 0)
            return abort_list(mdm_map_storage_code(r), true);
    }

    // The session is ended only after the walker reports no further object.
    if ((rc = MdmEndMultiplexSession(ctx, &rec)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmEndMultiplexSession failed with error %d", (int)rc);
        return abort_list(rc, true);
    }
    // Only the successful path passes true as the third flag.
    mdm_fam_list_release(ctx, c, true, true, true);
    return MDM_RC_OK;
}
