// camjob: the job road of an archiving client over a directory tree, and a
// browse, against a server (the test server in the tests and the demo).
//
//   camjob --port N [--server HOST] DIR           create a job with two
//       capacities, add one object row per file of DIR (relative path,
//       size, modification time, digest type 3 and the SHA-256 in hex, in
//       sorted path order), close the job
//   camjob --port N --browse PATH                 open a browse, list PATH,
//       close it
//
// One JSON line per step on standard output: {"step", "result", ...}.
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "zel/cam/cam.h"
#include "zel/cam/cam_commands.h"

using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The SHA-256 of a file in lower-case hex, or "" when it cannot be read.
std::string sha256_hex(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return "";
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        return "";
    }
    std::vector<char> block(1 << 20);
    while (in) {
        in.read(block.data(), (std::streamsize)block.size());
        if (in.gcount() > 0)
            EVP_DigestUpdate(ctx, block.data(), (size_t)in.gcount());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// One object row's texts, kept alive while the records point at them.
struct FileRow {
    std::string path;
    std::string digest;
    int64_t size;
    int64_t mtime;
};

std::vector<FileRow> walk(const fs::path& root)
{
    std::vector<FileRow> rows;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        struct stat st {};
        if (stat(entry.path().c_str(), &st) != 0)
            continue;
        rows.push_back({entry.path().lexically_relative(root).generic_string(),
                        sha256_hex(entry.path()), (int64_t)st.st_size, (int64_t)st.st_mtime});
    }
    std::sort(rows.begin(), rows.end(),
              [](const FileRow& a, const FileRow& b) { return a.path < b.path; });
    return rows;
}

int job_road(CAMModuleContext* c, const fs::path& dir)
{
    CAMStr_Job job = CAMZero_Job;
    char user[] = "camjob";
    job.U_NAME = user;
    job.J_TYPE = 1;
    const uint32_t jobFields[] = {3, 18, CAM_FIELD_LIST_END};
    CAMStr_Capacity capacities[2] = {CAMZero_Capacity, CAMZero_Capacity};
    char volume[] = "10 GB";
    char group[] = "r&d \"north\"";
    capacities[0].CY_NODE = 7001;
    capacities[0].CJ_VALUE = volume;
    capacities[1].CY_NODE = 7002;
    capacities[1].CJ_VALUE = group;
    const uint32_t capacityFields[] = {7, 15, CAM_FIELD_LIST_END};
    CamRetCode rc = CAMCreateJob(c, jobFields, &job, capacityFields, capacities, 2);
    printf("%s\n", json({{"step", "create_job"}, {"result", rc}, {"job", job.J_NODE}}).dump().c_str());
    if (rc != ZEL_CAM_RC_OK)
        return rc;

    std::vector<FileRow> files = walk(dir);
    std::vector<CAMStr_ObjectOnQueueArchiveClass> objects(files.size(),
                                                          CAMZero_ObjectOnQueueArchiveClass);
    for (size_t i = 0; i < files.size(); ++i) {
        objects[i].QAC_NODE = 1;
        objects[i].O_TYPE = 1;
        objects[i].QAD_RELATIVE_DEST_PATH = files[i].path.data();
        objects[i].I_OS_SIZE = files[i].size;
        objects[i].I_OS_MTIME = files[i].mtime;
        objects[i].I_DIGEST_TYPE = 3;
        objects[i].I_DIGEST_VALUE = files[i].digest.data();
    }
    const uint32_t objectFields[] = {0, 1, 2, 3, 4, 5, 6, CAM_FIELD_LIST_END};
    rc = CAMAddObjectOnJobArchive(c, job.J_NODE, objectFields, objects.data(),
                                  (uint32_t)objects.size(), nullptr, nullptr, 0, "no");
    printf("%s\n", json({{"step", "add_object_on_job_archive"}, {"result", rc},
                         {"objects", files.size()}}).dump().c_str());
    if (rc != ZEL_CAM_RC_OK)
        return rc;

    int32_t execute = 0;
    char** arguments = nullptr;
    int32_t count = 0;
    rc = CAMCloseJob(c, job.J_NODE, &execute, &arguments, &count);
    json argv = json::array();
    for (int32_t i = 0; i < count; ++i)
        argv.push_back(arguments[i] != nullptr ? arguments[i] : "");
    printf("%s\n", json({{"step", "close_job"}, {"result", rc}, {"execute", execute},
                         {"argv", argv}}).dump().c_str());
    return rc;
}

CamRetCode print_entry(CAMModuleContext*, uint32_t row, void* record, void* userData)
{
    const auto* e = static_cast<const CAMStr_BrLsObject*>(record);
    static_cast<json*>(userData)->push_back(
        {{"row", row}, {"name", e->NAME != nullptr ? e->NAME : ""}, {"size", e->SIZE},
         {"like_dir", e->LIKE_DIR}});
    return ZEL_CAM_RC_OK;
}

int browse(CAMModuleContext* c, const char* path)
{
    char* handle = nullptr;
    char* root = nullptr;
    int64_t node = 0;
    CamRetCode rc = CAMBrOpen(c, 1, 1, "camjob", nullptr, nullptr, &handle, &root, nullptr,
                              nullptr, nullptr, nullptr, nullptr, &node, nullptr, nullptr, nullptr);
    // The handle is the context's until the next command: kept here.
    std::string kept = handle != nullptr ? handle : "";
    printf("%s\n", json({{"step", "br_open"}, {"result", rc}, {"handle", kept},
                         {"root", root != nullptr ? root : ""}, {"node", node}}).dump().c_str());
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    const uint32_t fields[] = {1, 3, 11, CAM_FIELD_LIST_END};
    json listing = json::array();
    rc = CAMBrGetObjectListByPath(c, kept.c_str(), path, fields, 1, nullptr, print_entry,
                                  &listing);
    printf("%s\n", json({{"step", "br_chdir_ls"}, {"result", rc}, {"entries", listing}}).dump().c_str());
    CamRetCode closed = CAMBrClose(c, kept.c_str());
    printf("%s\n", json({{"step", "br_close"}, {"result", closed}}).dump().c_str());
    return rc != ZEL_CAM_RC_OK ? rc : closed;
}

} // namespace

int main(int argc, char** argv)
{
    std::string server = "127.0.0.1", dir, browsePath;
    int port = 0;
    bool browsing = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--port" && i + 1 < argc)
            port = atoi(argv[++i]);
        else if (a == "--server" && i + 1 < argc)
            server = argv[++i];
        else if (a == "--browse" && i + 1 < argc) {
            browsing = true;
            browsePath = argv[++i];
        } else
            dir = a;
    }
    if (port == 0 || (dir.empty() == !browsing)) {
        fprintf(stderr, "camjob --port N [--server HOST] (DIR | --browse PATH)\n");
        return 2;
    }
    CamGlobalInit();
    CAMModuleContext* c = nullptr;
    if (CamInitModule_s(nullptr, nullptr, nullptr, &c, nullptr, 0, 0, 0, 0, "user", nullptr,
                        "secret", server.c_str(), port, "db") != 0) {
        fprintf(stderr, "camjob: CamInitModule_s failed\n");
        return 2;
    }
    CamRetCode rc = CAM_Connect(c, 0, "camjob", "1.0", nullptr);
    int status = rc;
    if (rc == ZEL_CAM_RC_OK) {
        status = browsing ? browse(c, browsePath.c_str()) : job_road(c, dir);
        CAM_Disconnect(c);
    } else {
        fprintf(stderr, "camjob: connect: %d\n", rc);
    }
    CamCloseModule(&c);
    CamGlobalCleanup();
    return status == 0 ? 0 : 1;
}
