// The request's road: Action on the host's thread, ProcessAsset on the
// worker, the end of a run (GetZELJobStatus, ZELDisconnect), the result
// text, the web-services client's log callback and the session's log sink.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "detcontrolv2.h"
#include "detfilename.h"
#include "detxml.h"
#include "requestxml.h"
#include "resultxml.h"
#include "zel/camcpp/archive.h"
#include "zel/camcpp/archivelist.h"
#include "zel/camcpp/archiveobject.h"
#include "zel/camcpp/session.h"
#include "zel/camcpp/storagenavigator.h"

using namespace Av::DETEx;

// A nine-character key "123456789" gives "****6789"; the size check keeps substr from being
// reached for keys of four or fewer characters, which would otherwise come out whole after the
// stars.
std::string MaskAppKey(const std::string& key)
{
    if (key.size() <= 4)
        return "****";
    return "****" + key.substr(key.size() - 4);
}

namespace {

// The request text again with every DB element's AppKey masked; empty when
// the text does not parse (it parsed once already).
std::string MaskedTraceCopy(const char* text)
try {
    // A parser of its own builds a second document, so the request data that RequestReader already
    // filled stays untouched.
    detxml::HardenedParser parser;
    xercesc::DOMDocument* doc = parser.ParseMemory(text, strlen(text), "memory_buffer");
    // With no document the copy is empty, and Action's trace file then holds only the line end it
    // appends.
    if (!doc)
        return std::string();
    detxml::Utf8 utf8;
    // AllElements yields const elements, but this document is a private copy, so the const_cast
    // lets each AppKey be rewritten in place before serialising.
    for (const xercesc::DOMElement* db : detxml::AllElements(doc, u"DB")) {
        auto* element = const_cast<xercesc::DOMElement*>(db);
        if (element->hasAttribute(u"AppKey")) {
            // The attribute goes out to UTF-8 for masking and back in, so the masking works on
            // ordinary characters.
            const std::string masked = MaskAppKey(utf8.Out(element->getAttribute(u"AppKey")));
            element->setAttribute(u"AppKey", utf8.In(masked).c_str());
        }
    }
    return detxml::SerialiseToBytes(doc);
} catch (...) {
    return std::string();
}

// atoi reads only the leading digits: "2x" gives 2, "abc" gives 0, and empty text gives 0 without
// calling atoi.
int32_t leadingNumber(const std::string& text) { return text.empty() ? 0 : atoi(text.c_str()); }

} // namespace

// ---- Action ----------------------------------------------------------------------------

uint32_t DETControlV2::Action(const char* text)
{
    // One request per transaction: a second call touches nothing.
    if (actionRan_)
        return keUnimplemented;
    // The flag is set before anything can fail, so a request that fails to parse still uses up its
    // one Action.
    actionRan_ = true;
    // A null request becomes empty text, so the reader and the strlen in MaskedTraceCopy always
    // get a valid string.
    if (!text)
        text = "";

    // Files and Servers are emptied so the reader fills them from nothing.
    requestData.Files.clear();
    requestData.Servers.clear();
    RequestReader reader(text, requestData, logPath);
    // The parse failure is returned without SetState, so the status record keeps what it already
    // held.
    if (!reader.ParseRequest()) {
        LogMessageOnExit(0, __FILE__, "DETControlV2::Action", __LINE__, CAM_LOG_ERROR,
                         "Parsing XML incoming stream failed Err:%s", reader.Error().c_str());
        return keVendorFailedToStart;
    }
    SetJobId(requestData.JobID);

    // Any Trace text whose leading number is 1 or more turns tracing on: "1" and "3abc" do, while
    // "0", "no" and empty text do not.
    traceEnabled = (!requestData.Trace.empty() && leadingNumber(requestData.Trace) >= 1) ? 1 : 0;
    ignoreNotFound = leadingNumber(requestData.IgnoreNotFound);

    if (traceEnabled) {
        // This points logPath at the vendor Trace directory with a trailing backslash, or at the
        // fallback file when the registry cannot be read.
        SetVendorPath('d', "Trace");
        std::string name;
        // Request kind 2 names its trace after the first file's ClipID, or an empty name without
        // files; every other kind uses the JobID.
        if (requestKind == 2)
            name = requestData.Files.empty() ? std::string() : requestData.Files.front().ClipID;
        else
            name = requestData.JobID;
        // With vendor directory "D:\V", JobID "J1" and an escape that leaves it unchanged, this
        // writes "D:\V\Trace\J1.xml", and later log lines go to "D:\V\Trace\J1.log".
        const std::string base = logPath + EscapeFileNamePart(name);
        std::string why;
        detxml::WritePrivateFile(base + ".xml", MaskedTraceCopy(text) + "\n", why);
        logPath = base + ".log";
    }

    // With total at 0, SetState publishes a total of 0 and leaves the earlier done and percent
    // values in the record.
    total = 0;
    // The forwarding paths are fixed here, before case 4 below may call ForwardXML.
    if (requestData.HasDispatcher)
        PrepareForward();

    // Code 0 and any value outside 1 to 4 fall through to the default and continue to the connect
    // and the worker.
    switch (InitZELArchive()) {
    case 1:
        SetState(keVendorFailedToStart, 3);
        return keVendorFailedToStart;
    case 2:
        // Complete without a worker: the host waiting for Finish sees it.
        PushState(krsRun);
        PushState(krsFinish);
        SetState(keSuccess, 1);
        return keSuccess;
    // Nothing to do: every file is marked 1 and the result XML is built from those marks before
    // Finish is pushed.
    case 3:
        PushState(krsRun);
        for (FileEntry& f : requestData.Files)
            f.Status = 1;
        MakeResultXML();
        PushState(krsFinish);
        SetState(keSuccess, 1);
        return keSuccess;
    // Not found: the files are marked -1 so that ForwardXML hands them on, and its code is
    // returned without a SetState here.
    case 4:
        AppendLogLine(logPath, "The Asset " + requestData.MetadataName + " with MOB ID = " + requestData.MetadataID +
                                   " not found in ZEL");
        for (FileEntry& f : requestData.Files)
            f.Status = -1;
        return ForwardXML();
    default:
        break;
    }

    // UpdateFileStruct's base version returns 0; any nonzero code is published with severity 3 and
    // returned.
    const uint32_t rc = UpdateFileStruct();
    if (rc != 0) {
        SetState(rc, 3);
        return rc;
    }

    // The failure log shows the application key only in its masked form.
    if (!ZELConnect()) {
        LogMessageOnExit(0, __FILE__, "DETControlV2::Action", __LINE__, CAM_LOG_ERROR, "ZELConnect( %s, %d, %s, %s) failed",
                         activeEnvironment.ServerName.c_str(), activeEnvironment.Port,
                         activeEnvironment.DBName.c_str(), MaskAppKey(activeEnvironment.AppKey).c_str());
        SetState(keVendorFailedToStart, 3);
        return keVendorFailedToStart;
    }

    // threadHandle is 0 while no worker has been started; it is set to 1 below and reset to 0 by
    // GetZELJobStatus.
    if (threadHandle == 0) {
        // Run is appended before the worker starts, so that the worker's
        // Finish always comes after it.
        PushState(krsRun);
        try {
            StartWorker([this] { ProcessAsset(this); });
        } catch (...) {
            // A thread that cannot start would leave the session open, so it is disconnected
            // before the exception is rethrown.
            ZELDisconnect();
            throw;
        }
        SetThreadHandle(1);
    }
    // Success here only means the worker is running; the worker publishes the real outcome later.
    return keSuccess;
}

// ---- the worker -------------------------------------------------------------------------

uint32_t DETControlV2::ProcessAsset(DETControlV2* r)
{
    uint32_t rc = 0;
    // A GetMutex result of 1 means the mutex was not obtained; this early return skips
    // ZELDisconnect and the result XML.
    if (r->GetMutex() == 1) {
        r->LogMessageOnExit(1, __FILE__, "DETControlV2::ProcessAsset", __LINE__, CAM_LOG_WARNING, "Unable to get Mutex");
        r->SetState(keNoTransaction, 3);
        return keNoTransaction;
    }
    // The do/while(false) lets each failing step break out to the shared cleanup below.
    do {
        if (r->CheckAssetIsAlreadyArchive() != 0) {
            r->LogMessageOnExit(1, __FILE__, "DETControlV2::ProcessAsset", __LINE__, CAM_LOG_ERROR,
                                "CheckAssetIsAlreadyArchive for %s failed", r->requestData.MetadataID.c_str());
            rc = keVendorFailedToStart;
            break;
        }
        if (r->ArchiveCheckIfExistAndOpen() != 0) {
            rc = keVendorFailedToStart;
            break;
        }
        if (r->CreateNotExistBundles() == 1) {
            rc = keVendorFailedToStart;
            break;
        }
        // The mutex is released once the bundles exist; the cleanup below releases it again on
        // later failures, so FreeMutex must tolerate a second call.
        r->FreeMutex();
        if (r->InitializeStorageNavigator() == 1) {
            rc = keVendorFailedToStart;
            break;
        }
        rc = r->CreateZELJob();
        // The navigator is freed right after job creation, whatever its result.
        delete r->storageNavigator;
        r->storageNavigator = nullptr;
        // When no file was added, the job is cancelled but the run still ends through
        // GetZELJobStatus, which publishes the result and disconnects.
        if (rc == keNoFileAdded) {
            r->CancelZELJob();
            return r->GetZELJobStatus();
        }
        if (rc == 0)
            return r->GetZELJobStatus();
        // Any other failure cancels the job and is reported as keSessionFailed, not as the code
        // CreateZELJob returned.
        r->CancelZELJob();
        rc = keSessionFailed;
    } while (false);

    // Files that are not at -1 are marked 0, meaning failed.
    r->MarkFiles(0);
    r->MakeResultXML();
    r->FreeMutex();
    // The result is published before ZELDisconnect shows Finish: a host
    // polling in between must never see a finished request at 0.
    r->SetState(rc, 3);
    r->ZELDisconnect();
    // ZELDisconnect has just pushed Finish, so this second SetState publishes the same result with
    // the Finish host state.
    r->SetState(rc, 3);
    return rc;
}

uint32_t DETControlV2::GetZELJobStatus()
{
    int64_t jobNode = 0;
    // The base UpdateJob returns 128, so bit 0x80 is set and the done path is taken.
    const uint32_t jobStatus = UpdateJob(&jobNode);
    uint32_t rc;
    // Bit 0x80 marks a finished job: the files are marked 1 and PostProcessing's code becomes the
    // result.
    if (jobStatus & 0x80u) {
        MarkFiles(1);
        rc = PostProcessing();
    } else {
        LogMessageOnExit(1, __FILE__, "DETControlV2::GetZELJobStatus", __LINE__, CAM_LOG_ERROR,
                         "JNODE %llu on %s:%d (dbname:%s) failed J_STATUS = %d", static_cast<unsigned long long>(jobNode),
                         activeEnvironment.ServerName.c_str(), activeEnvironment.Port, activeEnvironment.DBName.c_str(),
                         static_cast<int>(jobStatus));
        rc = keSessionFailed;
        MarkFiles(0);
    }
    MakeResultXML();
    // A nonzero result is published with severity 3; zero is published as keSuccess with severity
    // 1.
    if (rc != 0)
        SetState(rc, 3);
    else
        SetState(keSuccess, 1);
    threadHandle = 0;
    // The Finish pushed here shows in the status record only after the next GetStatus, which reads
    // the state again from the history.
    ZELDisconnect();
    return rc;
}

uint32_t DETControlV2::LastServerError()
{
    if (!session)
        return 1;
    try {
        // The word is preset to 1, the same value returned without a session or on an exception.
        ZEL::ZELServerErrorCode word = static_cast<ZEL::ZELServerErrorCode>(1);
        session->getLastError(word);
        return static_cast<uint32_t>(word);
    } catch (...) {
        return 1;
    }
}

void DETControlV2::MarkFiles(int32_t fileStatus)
{
    for (size_t i = 0; i < requestData.Files.size(); ++i) {
        // Entries at -1, the ones handed on for forwarding, keep their status.
        if (requestData.Files[i].Status == -1)
            continue;
        requestData.Files[i].Status = fileStatus;
        SetFileStatus(static_cast<uint32_t>(i), fileStatus);
    }
}

void DETControlV2::ZELDisconnect()
{
    // Resources and the archive objects are freed before the session that created them is closed.
    FreeResources();
    localWorkgroup.clear();
    delete workingObject;
    delete archive;
    delete archiveList;
    workingObject = nullptr;
    archive = nullptr;
    archiveList = nullptr;
    PushState(krsFinish);
    if (session) {
        ZEL::ISession* s = session;
        // The session pointer is copied for the lambdas, and target -1 makes a throw from
        // disconnect or closeModule a plain log file line rather than a message to the closing
        // session's server log.
        Guard(0, "ZEL::ISession->disconnect", -1, "DETControlV2::ZELDisconnect", __FILE__, __LINE__, [&] { return s->disconnect(); });
        Guard(0, "ZEL::ISession->closeModule", -1, "DETControlV2::ZELDisconnect", __FILE__, __LINE__, [&] { return s->closeModule(); });
        delete_ISession(s);
        session = nullptr;
    }
    // The log sink is deleted only after its session is gone, and nulled so that a later delete
    // does nothing.
    delete logClass;
    logClass = nullptr;
}

void DETControlV2::MakeResultXML()
{
    std::string text;
    // The result text is replaced only when WriteResult succeeds; otherwise the earlier result XML
    // stays.
    if (ResultWriter(requestData).WriteResult(text))
        SetResultXml(text);
}

// ---- the log sinks --------------------------------------------------------------------------

ZelRetCode DETControlV2::AvidLogMsg(void* request, const char* file, uint32_t line, ZelLogSeverity severity,
                                    const char* text)
{
    auto* r = static_cast<DETControlV2*>(request);
    // The user data is the request registered in the constructor; without one the message is
    // dropped.
    if (!r)
        return 0;
    const int level = static_cast<int>(severity);
    // The message goes to target 0, the log file, and the client's severity is used directly as
    // the log severity.
    r->LogMessageOnExit(0, file ? file : "", "AvidLogMsg", static_cast<int>(line), static_cast<CamLogSeverity>(level),
                        "%s", text ? text : "");
    // Levels 0 and 1 map to severity 1, level 2 to 2, and 3 and above to 3; only levels above 3
    // set keInternalError, so level 3 gives (keSuccess, 3) and level 4 gives (keInternalError, 3).
    uint32_t statusSeverity = 3;
    if (level <= 1)
        statusSeverity = 1;
    else if (level == 2)
        statusSeverity = 2;
    r->SetState(level > 3 ? keInternalError : keSuccess, statusSeverity);
    return 0;
}

namespace {
// A session error raised while its own server log is written goes to the
// log file, not back to the server.
thread_local bool inSessionError = false;
} // namespace

// Debug messages are discarded.
void MyLogClass::debug(void const*, char const*) const {}

void MyLogClass::error(void const* context, char const* where, char const* text) const
{
    auto* r = static_cast<DETControlV2*>(const_cast<void*>(context));
    if (!r)
        return;
    // The first error on a thread goes to the session's server log; an error raised on the same
    // thread while that write runs finds the flag set and goes to the log file, which stops the
    // recursion.
    const int target = inSessionError ? 0 : 1;
    inSessionError = true;
    r->LogMessageOnExit(target, __FILE__, where ? where : "", __LINE__, CAM_LOG_ERROR, "%s", text ? text : "");
    inSessionError = false;
}

MyLogClass::~MyLogClass() = default;

// ---- the slots of the request kinds -------------------------------------------------------------

uint32_t DETControlV2::TextHelperA(char*, uint32_t) { return 0; }
uint32_t DETControlV2::TextHelperB(char*, uint32_t) { return 0; }
void DETControlV2::SetThreadHandle(uintptr_t handle) { threadHandle = handle; }
// The base job status of 128 has bit 0x80 set, which GetZELJobStatus treats as done.
uint32_t DETControlV2::UpdateJob(int64_t*) { return 128; }
uint32_t DETControlV2::TextHelperC(char*, uint32_t) { return 0; }
uint32_t DETControlV2::TextHelperD(char*, uint32_t) { return 1; }
// These base versions return 0, which passes each check in Action and ProcessAsset, so a run that
// relies on them reaches GetZELJobStatus.
uint32_t DETControlV2::UpdateFileStruct() { return 0; }
uint32_t DETControlV2::CreateZELJob() { return 0; }
uint32_t DETControlV2::CheckAssetIsAlreadyArchive() { return 0; }
uint32_t DETControlV2::PostProcessing() { return 0; }
uint32_t DETControlV2::CreateNotExistBundles() { return 0; }
uint32_t DETControlV2::CancelZELJob() { return 0; }
// The status comes back unchanged.
int32_t DETControlV2::SetFileStatus(uint32_t, int32_t fileStatus) { return fileStatus; }
uint32_t DETControlV2::GetMutex() { return 0; }
void DETControlV2::FreeResources() {}
void DETControlV2::FreeMutex() {}

