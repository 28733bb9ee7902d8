// camjob: the job road of an archiving client over a directory tree, and a
// browse, against a server (the test server in the tests and the demo).
//
//   camjob --port N [--server HOST] DIR           create a job with two
//       capacities, add one object row per file of DIR (relative path,
//       size, modification time, digest type 3 and the SHA-256 in hex, in
//       sorted path order), close the job
//   camjob --port N --browse PATH                 open a browse, list PATH,
//       close it
//   camjob --port N --bench archives|jobs|browse ROUNDS
//       the benchmark's round trips against a server answering one canned
//       reply (2,000 archive lists of 3 criteria and 27 columns, job roads
//       of a full Job record, 2 capacities, 1,000 object rows and 3
//       metadata rows, listings of 18 columns); prints a checksum of what
//       was read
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

#include "cam_records_internal.h"
#include "zel/cam/cam.h"
#include "zel/cam/cam_commands.h"

using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The SHA-256 of a file in lower-case hex, or "" when it cannot be read.
std::string sha256_hex(const fs::path& file)
{
    // An unopenable file yields the empty string rather than an error, so walk still lists it,
    // just with an empty digest.
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return "";
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // A failed allocation or init also returns the empty string. Freeing here covers the case
    // where the context was made but the init failed.
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        return "";
    }
    // The file is hashed in 1 MiB pieces, so memory use stays the same whatever the file's size.
    std::vector<char> block(1 << 20);
    // The last read usually hits end of file with a short count. Its bytes are still hashed
    // because gcount is checked before the stream state ends the loop.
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
    // Two hex digits plus the terminating NUL. For SHA-256, length comes back as 32, giving 64 hex
    // characters.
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
    // Only regular files become rows. Directories are descended into but not listed, and entries
    // whose stat fails are skipped.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        struct stat st {};
        if (stat(entry.path().c_str(), &st) != 0)
            continue;
        // The path is made relative to root with forward slashes. For root /data and file
        // /data/a/b.txt the row path is "a/b.txt".
        rows.push_back({entry.path().lexically_relative(root).generic_string(),
                        sha256_hex(entry.path()), (int64_t)st.st_size, (int64_t)st.st_mtime});
    }
    // Sorting by path makes row order independent of directory iteration order. The comparison is
    // byte-wise, so "B" sorts before "a".
    std::sort(rows.begin(), rows.end(),
              [](const FileRow& a, const FileRow& b) { return a.path < b.path; });
    return rows;
}

int job_road(CAMModuleContext* c, const fs::path& dir)
{
    // Starting from the zero record leaves every member except the two set below at its unset
    // value.
    CAMStr_Job job = CAMZero_Job;
    char user[] = "camjob";
    job.U_NAME = user;
    job.J_TYPE = 1;
    // Field lists are member ids ended by CAM_FIELD_LIST_END. Only the listed members are sent.
    const uint32_t jobFields[] = {3, 18, CAM_FIELD_LIST_END};
    CAMStr_Capacity capacities[2] = {CAMZero_Capacity, CAMZero_Capacity};
    char volume[] = "10 GB";
    // The capacity texts are local arrays, so they stay valid for the whole CAMCreateJob call.
    // This one holds an ampersand and double quotes.
    char group[] = "r&d \"north\"";
    capacities[0].CY_NODE = 7001;
    capacities[0].CJ_VALUE = volume;
    capacities[1].CY_NODE = 7002;
    capacities[1].CJ_VALUE = group;
    const uint32_t capacityFields[] = {7, 15, CAM_FIELD_LIST_END};
    CamRetCode rc = CAMCreateJob(c, jobFields, &job, capacityFields, capacities, 2);
    // J_NODE is read after the call, as CAMCreateJob left it. That same value identifies the job
    // in the add and close steps.
    printf("%s\n", json({{"step", "create_job"}, {"result", rc}, {"job", job.J_NODE}}).dump().c_str());
    if (rc != ZEL_CAM_RC_OK)
        return rc;

    // files must outlive the add call, because the object records point into its path and digest
    // strings through data().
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
    // The three arguments after the object count pass no metadata rows.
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
    // Only count entries are read from arguments. A null entry is printed as an empty string so
    // the argv array keeps its length.
    for (int32_t i = 0; i < count; ++i)
        argv.push_back(arguments[i] != nullptr ? arguments[i] : "");
    printf("%s\n", json({{"step", "close_job"}, {"result", rc}, {"execute", execute},
                         {"argv", argv}}).dump().c_str());
    return rc;
}

// Each listed row is appended as an object to the json array passed as userData, tagged with its
// row index.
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
    // Every output this run does not print is passed as null. Only the handle, root and node are
    // asked for.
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
    // The saved copy of the handle is used here and for the close, not the pointer the open
    // returned.
    rc = CAMBrGetObjectListByPath(c, kept.c_str(), path, fields, 1, nullptr, print_entry,
                                  &listing);
    printf("%s\n", json({{"step", "br_chdir_ls"}, {"result", rc}, {"entries", listing}}).dump().c_str());
    // The close runs after a successful open even if the listing failed. The listing's failure
    // then wins the return value, and the close's result is returned only when the listing
    // succeeded.
    CamRetCode closed = CAMBrClose(c, kept.c_str());
    printf("%s\n", json({{"step", "br_close"}, {"result", closed}}).dump().c_str());
    return rc != ZEL_CAM_RC_OK ? rc : closed;
}


// Text lengths and numbers of a record summed (unset members left out).
int64_t record_sum(const CamRecordDesc* d, const void* record)
{
    // Strings add their length, and numbers add their value unless they hold the unset marker of
    // their width. For example, a text "abc", an int64 of 5 and a 32-bit CAM_UNSET_INT sum to 8.
    int64_t sum = 0;
    for (uint32_t id = 0; id < d->n; ++id) {
        const char* m = static_cast<const char*>(record) + d->offsets[id];
        if (d->kinds[id] == CAM_KIND_STRING) {
            const char* t = *reinterpret_cast<const char* const*>(m);
            sum += t != nullptr ? (int64_t)strlen(t) : 0;
        } else if (d->kinds[id] == CAM_KIND_INT64) {
            int64_t v;
            memcpy(&v, m, 8);
            sum += v != CAM_UNSET_LONG ? v : 0;
        } else {
            int32_t v;
            memcpy(&v, m, 4);
            sum += v != CAM_UNSET_INT && v != CAM_UNSET_BOOL ? v : 0;
        }
    }
    return sum;
}

struct Sum {
    // Pairs the record type with the running total, so the single sum_row callback can serve every
    // list bench.
    const CamRecordDesc* type;
    int64_t total;
};

CamRetCode sum_row(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    auto* s = static_cast<Sum*>(userData);
    s->total += record_sum(s->type, record);
    return ZEL_CAM_RC_OK;
}

// A record of every member set: texts "<column> & <id>", numbers from the
// id.
struct FullRecord {
    std::vector<char> block;
    std::vector<std::string> texts;
    FullRecord(const CamRecordDesc* d, int salt) : block(d->size), texts(d->n)
    {
        // The block starts as a copy of the zero record, so bytes not covered by a member match
        // the type's zero record.
        memcpy(block.data(), d->zero, d->size);
        for (uint32_t id = 0; id < d->n; ++id) {
            char* m = block.data() + d->offsets[id];
            if (d->kinds[id] == CAM_KIND_STRING) {
                // The record holds a pointer into texts[id], so the record is only usable while
                // its FullRecord lives.
                texts[id] = std::string(d->columns[id]) + " & " + std::to_string(salt + (int)id);
                char* t = texts[id].data();
                memcpy(m, &t, sizeof t);
            } else if (d->kinds[id] == CAM_KIND_INT64) {
                // For salt 2 and member id 3, an int64 member gets 6000000005, a BOOL32 member
                // gets (2+3)%2 = 1, and any other 32-bit member gets 5.
                int64_t v = 6000000000LL + salt + id;
                memcpy(m, &v, 8);
            } else {
                int32_t v = d->kinds[id] == CAM_KIND_BOOL32 ? (int32_t)((salt + id) % 2)
                                                            : (int32_t)(salt + id);
                memcpy(m, &v, 4);
            }
        }
    }
};

int bench(CAMModuleContext* c, const std::string& what, int rounds)
{
    int64_t checksum = 0;
    if (what == "archives") {
        CAMStrSearchCriteria crit[3] = {{"A_TYPE", "1"}, {">_A_STAMPS", "1700000000"},
                                        {"A_NAME", "main & co"}};
        CAMStrSearchCriteria* criteria[4] = {&crit[0], &crit[1], &crit[2], nullptr};
        std::vector<uint32_t> fields;
        // Member ids 0 to 26 are requested, then the list is ended.
        for (uint32_t id = 0; id < 27; ++id)
            fields.push_back(id);
        fields.push_back(CAM_FIELD_LIST_END);
        Sum sum{&cam_record_desc_Archive, 0};
        for (int r = 0; r < rounds; ++r)
            if (CAMGetArchiveList(c, fields.data(), sum_row, &sum, criteria) != ZEL_CAM_RC_OK)
                return 1;
        checksum = sum.total;
    } else if (what == "jobs") {
        FullRecord job(&cam_record_desc_Job, 0);
        std::vector<uint32_t> jobFields;
        for (uint32_t id = 0; id < 48; ++id)
            jobFields.push_back(id);
        jobFields.push_back(CAM_FIELD_LIST_END);
        FullRecord cap0(&cam_record_desc_Capacity, 1), cap1(&cam_record_desc_Capacity, 2);
        // These copies keep text pointers into cap0 and cap1, which live until the end of this
        // branch.
        std::vector<CAMStr_Capacity> caps = {*reinterpret_cast<CAMStr_Capacity*>(cap0.block.data()),
                                             *reinterpret_cast<CAMStr_Capacity*>(cap1.block.data())};
        const uint32_t capFields[] = {7, 15, CAM_FIELD_LIST_END};
        std::vector<FullRecord> objectRecords;
        std::vector<CAMStr_ObjectOnQueueArchiveClass> objects;
        // The vector is sized once for the 1,000 records, and each record is copied into objects
        // right after it is built. The copies' texts still point into objectRecords.
        objectRecords.reserve(1000);
        for (int i = 0; i < 1000; ++i) {
            objectRecords.emplace_back(&cam_record_desc_ObjectOnQueueArchiveClass, i);
            objects.push_back(
                *reinterpret_cast<CAMStr_ObjectOnQueueArchiveClass*>(objectRecords.back().block.data()));
        }
        const uint32_t objectFields[] = {0, 1, 2, 3, 4, 5, 6, CAM_FIELD_LIST_END};
        std::vector<FullRecord> metaRecords;
        std::vector<CAMStr_Criterion> metadata;
        metaRecords.reserve(3);
        for (int i = 0; i < 3; ++i) {
            metaRecords.emplace_back(&cam_record_desc_Criterion, i);
            metadata.push_back(*reinterpret_cast<CAMStr_Criterion*>(metaRecords.back().block.data()));
        }
        const uint32_t metaFields[] = {5, 12, 13, CAM_FIELD_LIST_END};
        auto* record = reinterpret_cast<CAMStr_Job*>(job.block.data());
        for (int r = 0; r < rounds; ++r) {
            if (CAMCreateJob(c, jobFields.data(), record, capFields, caps.data(), 2) != 0)
                return 1;
            if (CAMAddObjectOnJobArchive(c, record->J_NODE, objectFields, objects.data(), 1000,
                                         metaFields, metadata.data(), 3, "no") != 0)
                return 1;
            int32_t execute = 0, count = 0;
            char** argv = nullptr;
            if (CAMCloseJob(c, record->J_NODE, &execute, &argv, &count) != 0)
                return 1;
            // Each round adds the job node, the execute flag, the argument count and the length of
            // each returned argument.
            checksum += record->J_NODE + execute + count;
            for (int32_t i = 0; i < count; ++i)
                checksum += (int64_t)strlen(argv[i]);
        }
    } else if (what == "browse") {
        Sum sum{&cam_record_desc_BrLsObject, 0};
        for (int r = 0; r < rounds; ++r)
            if (CAMBrGetObjectListByPath(c, "br-1", "/archive/dir", nullptr, 1, nullptr, sum_row,
                                         &sum) != ZEL_CAM_RC_OK)
                return 1;
        checksum = sum.total;
    } else {
        // An unknown bench name returns 2 without printing anything.
        return 2;
    }
    printf("rounds=%d checksum=%lld\n", rounds, (long long)checksum);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string server = "127.0.0.1", dir, browsePath;
    int port = 0;
    bool browsing = false;
    std::string benchWhat;
    int rounds = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // --bench needs two following arguments. Without them, "--bench" falls through and becomes
        // DIR, as does any unrecognised argument, with the last one winning.
        if (a == "--bench" && i + 2 < argc) {
            benchWhat = argv[++i];
            // atoi gives 0 for a non-numeric count, which runs no rounds and prints checksum 0.
            rounds = atoi(argv[++i]);
        } else if (a == "--port" && i + 1 < argc)
            port = atoi(argv[++i]);
        else if (a == "--server" && i + 1 < argc)
            server = argv[++i];
        else if (a == "--browse" && i + 1 < argc) {
            browsing = true;
            browsePath = argv[++i];
        } else
            dir = a;
    }
    // Without a bench, exactly one of DIR and --browse must be given. Giving both, or neither,
    // prints the usage.
    if (port == 0 || (benchWhat.empty() && dir.empty() == !browsing)) {
        fprintf(stderr, "camjob --port N [--server HOST] (DIR | --browse PATH | --bench WHAT ROUNDS)\n");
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
        // A bench takes precedence over a browse, and a browse over the job road.
        status = !benchWhat.empty() ? bench(c, benchWhat, rounds)
                 : browsing         ? browse(c, browsePath.c_str())
                                    : job_road(c, dir);
        CAM_Disconnect(c);
    } else {
        fprintf(stderr, "camjob: connect: %d\n", rc);
    }
    CamCloseModule(&c);
    CamGlobalCleanup();
    // Any nonzero status from the chosen run or from the connect becomes exit code 1. Usage and
    // init errors have already returned 2.
    return status == 0 ? 0 : 1;
}
