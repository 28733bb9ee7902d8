/*
 * libzelcamcpp, the object interface of the archive server's client
 * (namespace ZEL): everything a caller can use, in one include.
 *
 * Callers hold interfaces (ZEL::I<X>) made by the exported factories
 * (new_I<X>) or handed out by getters; each is new, owned by the caller and
 * deleted through its virtual destructor. Failures are thrown as plain code
 * values: CamRetCode, FamRetCode, DCMRetCode, SqmRetCode.
 */
#ifndef ZEL_CAMCPP_CAMCPP_H
#define ZEL_CAMCPP_CAMCPP_H

#include "zel/camcpp/types.h"
#include "zel/camcpp/zelabstract.h"
#include "zel/camcpp/list.h"
#include "zel/camcpp/split.h"

#include "zel/camcpp/archiveobjectinstance.h"
#include "zel/camcpp/archiveobjectinstancelist.h"
#include "zel/camcpp/archivepath.h"
#include "zel/camcpp/archivingplatform.h"
#include "zel/camcpp/archivingplatformlist.h"
#include "zel/camcpp/archivingpolicieslist.h"
#include "zel/camcpp/archivingpolicy.h"
#include "zel/camcpp/basepath.h"
#include "zel/camcpp/capacity.h"
#include "zel/camcpp/capacityengine.h"
#include "zel/camcpp/capacitylist.h"
#include "zel/camcpp/checkbox.h"
#include "zel/camcpp/date.h"
#include "zel/camcpp/digest.h"
#include "zel/camcpp/digestlist.h"
#include "zel/camcpp/hostinfo.h"
#include "zel/camcpp/job.h"
#include "zel/camcpp/joblist.h"
#include "zel/camcpp/jobparam.h"
#include "zel/camcpp/hjqsession.h"
#include "zel/camcpp/instancesession.h"
#include "zel/camcpp/instancesessiondetail.h"
#include "zel/camcpp/instancesessiondetaillist.h"
#include "zel/camcpp/instancesessionlist.h"
#include "zel/camcpp/listbox.h"
#include "zel/camcpp/logclass.h"
#include "zel/camcpp/loglistener.h"
#include "zel/camcpp/media.h"
#include "zel/camcpp/medialist.h"
#include "zel/camcpp/mediarule.h"
#include "zel/camcpp/mediarulelist.h"
#include "zel/camcpp/metadata.h"
#include "zel/camcpp/metadataengine.h"
#include "zel/camcpp/metadatalist.h"
#include "zel/camcpp/metadataorganisation.h"
#include "zel/camcpp/metadataorganisationlist.h"
#include "zel/camcpp/monitor.h"
#include "zel/camcpp/proxyio.h"
#include "zel/camcpp/proxyiolist.h"
#include "zel/camcpp/session.h"
#include "zel/camcpp/storagemanager.h"
#include "zel/camcpp/storagemanagercontainer.h"
#include "zel/camcpp/storagemanagercontainerlist.h"
#include "zel/camcpp/storagemanagerlist.h"
#include "zel/camcpp/storagenavigator.h"
#include "zel/camcpp/storageobjectlist.h"
#include "zel/camcpp/storagepath.h"
#include "zel/camcpp/storagestat.h"
#include "zel/camcpp/string.h"
#include "zel/camcpp/timedate.h"
#include "zel/camcpp/treestat.h"
#include "zel/camcpp/uuid.h"
#include "zel/camcpp/zelinstance.h"
#include "zel/camcpp/zelinstanceslist.h"

#endif
