// Forwarding to another vendor library: the file entries left at -1 are
// written as a request document for the library the request's Dispatcher
// names, zel_interplay_driver runs that library on it, and the driver's
// result document gives those entries their outcome.
//
// The driver is started with an argument vector (no command interpreter):
// the library path and the file names come from request text, and no quote
// in them may become part of a command. The quoted line in the log is for
// reading only.
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "detcontrolv2.h"
#include "detfilename.h"
#include "requestxml.h"
#include "resultxml.h"
#include "zel/win/crtfiles.h"
#include "zel/win/process.h"
#include "zel/win/win.h"

using namespace Av::DETEx;

namespace {

constexpr char kDriverName[] = "zel_interplay_driver";
constexpr char kForwardFunction[] = "DETControlV2::ForwardXML";

// The driver's action option for each request kind (push, pull, remove).
const char* VerbOf(int32_t kind)
{
    switch (kind) {
    case 0:
        return "archive";
    case 1:
        return "retrieve";
    case 2:
        return "delete";
    default:
        return nullptr;
    }
}

// An absolute path: a drive ("C:\" or "C:/"), a share ("\\server\...") or
// an absolute Linux path.
bool IsAbsolutePath(const std::string& path)
{
    if (path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
        path[1] == ':' && (path[2] == '\\' || path[2] == '/'))
        return true;
    if (path.size() >= 3 && path[0] == '\\' && path[1] == '\\' && path[2] != '\\')
        return true;
    return !path.empty() && path[0] == '/';
}

// The library the driver is to load must be named by an absolute path of a
// regular file (the driver itself then checks who owns it).
bool IsLibraryPathAcceptable(const std::string& path)
{
    if (!IsAbsolutePath(path))
        return false;
    const win::DWORD attributes = win::GetFileAttributesA(path.c_str());
    if (attributes == win::INVALID_FILE_ATTRIBUTES)
        return false;
    return (attributes & (win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_DEVICE | win::FILE_ATTRIBUTE_SYSTEM)) == 0;
}

bool HasFilesToForward(const RequestData& data)
{
    for (const FileEntry& f : data.Files)
        if (f.Status == -1)
            return true;
    return false;
}

} // namespace

void DETControlV2::MergeForwardedResult(RequestData forwarded)
{
    MergeForwardedFiles(requestData.Files, forwarded.Files);
}

void DETControlV2::PrepareForward()
{
    driverPath = vendorDirectory + (requestData.VendorArchitecture == 32 ? "\\x86\\" : "\\") + kDriverName;
    CreateDirectoryTree(vendorDirectory + "\\alternate_XML");
    const std::string job = EscapeFileNamePart(requestData.JobID);
    forwardInPath = vendorDirectory + "\\alternate_XML\\IN_" + job + ".xml";
    forwardOutPath = vendorDirectory + "\\alternate_XML\\OUT_" + job + ".xml";
}

uint32_t DETControlV2::ForwardXML()
{
    if (!HasFilesToForward(requestData))
        return keSuccess;
    const char* verb = VerbOf(requestKind);
    if (!verb) {
        LogMessageOnExit(0, __FILE__, kForwardFunction, __LINE__, CAM_LOG_ERROR,
                         "Error when try to Generate %s, %s", forwardInPath.c_str(), "no driver action for this request");
        return keInternalError;
    }
    if (!IsLibraryPathAcceptable(requestData.VendorDLL)) {
        LogMessageOnExit(0, __FILE__, kForwardFunction, __LINE__, CAM_LOG_ERROR,
                         "Dispatcher library %s refused: not an absolute path to a regular file",
                         requestData.VendorDLL.c_str());
        SetState(keMissingFile, 3);
        return keMissingFile;
    }

    // 1. The request for the files at -1, serialised in memory and written
    // privately.
    RequestReader writer("", requestData, logPath);
    const int written = writer.WriteForwardRequest(forwardInPath);
    if (written == 1)
        return keSuccess;
    if (written != 0) {
        LogMessageOnExit(0, __FILE__, kForwardFunction, __LINE__, CAM_LOG_ERROR, "Error when try to Generate %s, %s",
                         forwardInPath.c_str(), writer.Error().c_str());
        return keInvalidXML;
    }

    // 2-5. Run, the line in the log, 90 per cent while the driver runs.
    PushState(krsRun);
    const std::string verbOption = std::string("-") + verb;
    const std::string shown = "\"\"" + driverPath + "\" " + verbOption + " -detvendor_lib \"" + requestData.VendorDLL +
                              "\" -xml_in_file \"" + forwardInPath + "\" -xml_out_file \"" + forwardOutPath + "\"\"";
    AppendLogLine(logPath, "Run command line " + shown);
    if (percent == 0) {
        total = 100;
        done = 90;
        percent = 90;
        SetState(keSuccess, 1);
    }

    // 6-7. The driver, with its arguments as they stand.
    const char* const argv[] = {driverPath.c_str(),
                                verbOption.c_str(),
                                "-detvendor_lib",
                                requestData.VendorDLL.c_str(),
                                "-xml_in_file",
                                forwardInPath.c_str(),
                                "-xml_out_file",
                                forwardOutPath.c_str(),
                                nullptr};
    const intptr_t ran = win::_spawnv(win::_P_WAIT, driverPath.c_str(), argv);
    uint32_t code;
    if (ran < 0) {
        const int why = errno;
        AppendLogLine(logPath, std::string("Unable to start ") + driverPath + ": " + strerror(why));
        code = keMissingFile;
    } else {
        code = static_cast<uint32_t>(ran);
    }
    AppendLogLine(logPath, "Return CODE=" + std::to_string(code));

    // 8. A failed run keeps both files for a look.
    if (code != 0) {
        LogMessageOnExit(0, __FILE__, kForwardFunction, __LINE__, CAM_LOG_ERROR,
                         "%s (%d) Failed with Ret=%d, Full Command: %s", kDriverName,
                         static_cast<int>(requestData.VendorArchitecture), static_cast<int>(code), shown.c_str());
        SetState(code, 3);
        return code;
    }

    // 9-10. The driver's result.
    done = 98;
    percent = 98;
    SetState(keSuccess, 1);
    RequestData forwarded;
    ForwardResultReader reader(forwardOutPath, forwarded);
    if (!reader.ReadForwardResult()) {
        LogMessageOnExit(0, __FILE__, kForwardFunction, __LINE__, CAM_LOG_ERROR, "Error when try to Parse %s, %s",
                         forwardOutPath.c_str(), reader.Error().c_str());
        return keInvalidXML;
    }

    // 11-13. Both files go, the outcome is merged and the result rebuilt.
    win::remove(forwardInPath.c_str());
    win::remove(forwardOutPath.c_str());
    MergeForwardedResult(std::move(forwarded));
    MakeResultXML();
    done = 100;
    percent = 100;
    SetState(keSuccess, 1);
    PushState(krsFinish);
    return keSuccess;
}
