// The request document when libxml2 runs out of memory: libxml2's allocator
// is replaced (in this binary of its own) by one that fails at the n-th
// call, and every step of the envelope, the command element and a
// parameter reports its own message with 8.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>
#include <string>

#include <libxml/xmlmemory.h>

#include "cam_test_util.h"
#include "zel/cam/cam_commands.h"

namespace {

long g_failAt = 0, g_calls = 0;
// Fails the first allocation of exactly this many bytes (0: none), and
// says whether it came.
size_t g_failSize = 0;
bool g_sizeHit = false;

bool fail() { return g_failAt != 0 && ++g_calls == g_failAt; }
bool fail_size(size_t n)
{
    if (g_failSize == 0 || n != g_failSize)
        return false;
    g_failSize = 0;
    g_sizeHit = true;
    return true;
}
void* x_malloc(size_t n) { return fail() || fail_size(n) ? nullptr : malloc(n); }
void* x_realloc(void* p, size_t n) { return fail() ? nullptr : realloc(p, n); }
char* x_strdup(const char* t) { return fail() ? nullptr : strdup(t); }

void quiet(void*, const char*, ...) {}

const int kSetup = (xmlSetGenericErrorFunc(nullptr, quiet),
                    xmlMemSetup(free, x_malloc, x_realloc, x_strdup));

void arm(long n)
{
    g_failAt = n;
    g_calls = 0;
}

} // namespace

// The empty envelope as it goes out.
const std::string kEnvelope =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body/></soap:Envelope>\n";

TEST(CamXmlMemory, EnvelopeSteps)
{
    ASSERT_EQ(kSetup, 0);
    const char* messages[] = {"xmlNewDoc returns NULL", "xmlNewNode (root_node) returns NULL",
                              "xmlNewNs (xsi) returns NULL", "xmlNewNs (soapenc) returns NULL",
                              "xmlNewNs (xsd) returns NULL", "xmlNewNs (soap) returns NULL",
                              "xmlNewChild for body node returns NULL"};
    std::set<std::string> seen;
    for (long n = 1;; ++n) {
        CamSession* s = cam_init();
        camtest::LogSink log;
        log.attach(s);
        arm(n);
        void* body = (void*)1;
        CamRetCode rc = cam_new_envelope(s, &body);
        bool failed = g_calls >= n;
        arm(0);
        if (!failed) {
            EXPECT_EQ(rc, 0);
            EXPECT_NE(body, nullptr);
            cam_uninit(s);
            break;
        }
        // Some of libxml2's own allocations fail without failing the call;
        // a copy of a name or text that fails gives 2 (the envelope would
        // otherwise go out with a part lost).
        if (rc == 0) {
            EXPECT_TRUE(log.lines.empty()) << n;
            char* text = nullptr;
            int64_t len = 0;
            ASSERT_EQ(cam_serialize_request(s, &text, &len), 0) << n;
            EXPECT_EQ(std::string(text, (size_t)len), kEnvelope) << n;
        } else {
            EXPECT_TRUE(rc == 8 || rc == 2) << n << " " << rc;
            EXPECT_EQ(s->lastRetCode, rc);
            EXPECT_EQ(body, nullptr);
            ASSERT_EQ(log.lines.size(), 1u) << n;
            EXPECT_EQ(log.lines[0].severity, 3);
            EXPECT_EQ(rc == 2, log.lines[0].text == "Insufficient memory") << n;
            seen.insert(log.lines[0].text);
        }
        cam_uninit(s);
    }
    for (const char* m : messages)
        EXPECT_TRUE(seen.count(m)) << m;
    EXPECT_TRUE(seen.count("Insufficient memory"));
}

TEST(CamXmlMemory, CommandAndParameters)
{
    std::set<std::string> seen;
    for (long n = 1;; ++n) {
        CamSession* s = cam_init();
        camtest::LogSink log;
        log.attach(s);
        arm(n);
        CamRetCode rc = cam_add_int_parameter(s, 5, "p");
        CamRetCode rc2 = cam_add_string_parameter(s, "text", nullptr);
        bool failed = g_calls >= n;
        arm(0);
        if (!failed) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(rc2, 0);
            cam_uninit(s);
            break;
        }
        EXPECT_TRUE(rc == 0 || rc == 8 || rc == 2) << n;
        EXPECT_TRUE(rc2 == 0 || rc2 == 8 || rc2 == 2) << n;
        EXPECT_EQ(log.lines.empty(), rc == 0 && rc2 == 0) << n;
        for (auto& l : log.lines)
            seen.insert(l.text);
        // Whatever failed, nothing nameless or emptied is left to go out.
        char* text = nullptr;
        int64_t len = 0;
        if (cam_serialize_request(s, &text, &len) == 0) {
            const std::string request(text, (size_t)len);
            EXPECT_EQ(request.find("< "), std::string::npos) << n << request;
            EXPECT_EQ(request.find("<>"), std::string::npos) << n << request;
            if (rc == 0) {
                EXPECT_NE(request.find("<p xsi:type=\"xsd:int\">5</p>"), std::string::npos)
                    << n << request;
            }
            if (rc2 == 0) {
                EXPECT_NE(request.find(">text</c-CAM"), std::string::npos) << n << request;
            }
        }
        cam_uninit(s);
    }
    EXPECT_TRUE(seen.count("xmlNewChild for new command node returns NULL"));
    EXPECT_TRUE(seen.count("Adding param to a new command impossible, command creation returned 8"));
    EXPECT_TRUE(seen.count("xmlNewChild for new param node returns NULL"));
    EXPECT_TRUE(seen.count("Insufficient memory"));
}

// A parameter whose name libxml2 cannot copy: libxml2 keeps the element
// without a name, so the adder would send a nameless element and report
// success. Each adder gives 2 with "Insufficient memory" and no element of
// that name is left in the request, which the next adder completes.
TEST(CamXmlMemory, NameThatCannotBeCopied)
{
    ASSERT_EQ(kSetup, 0);
    // A name of a length no other allocation of these calls asks for.
    static const char kName[] = "a_parameter_name_of_an_odd_length_xyzzy_0123456789";
    static const int32_t ints[] = {1, 2};
    const struct {
        const char* what;
        CamRetCode (*add)(CamSession*);
    } adders[] = {
        {"nil string", [](CamSession* s) { return cam_add_string_parameter(s, nullptr, kName); }},
        {"nil by type", [](CamSession* s) { return cam_add_parameter(s, nullptr, CAM_TYPE_STRING, kName); }},
        {"string", [](CamSession* s) { return cam_add_string_parameter(s, "v", kName); }},
        {"int", [](CamSession* s) { return cam_add_int_parameter(s, 5, kName); }},
        {"long", [](CamSession* s) { return cam_add_long_parameter(s, 6000000000LL, kName); }},
        {"double", [](CamSession* s) { return cam_add_double_parameter(s, 1.5, kName); }},
        {"boolean", [](CamSession* s) { return cam_add_boolean_parameter(s, 1, kName); }},
        {"int array", [](CamSession* s) { return cam_add_int_array_parameter(s, ints, 2, kName); }},
        {"table column", [](CamSession* s) {
             CamArray* t = cam_create_array(s, 2, 1);
             const void* cells[] = {"x"};
             CamRetCode rc = cam_arraySetColumn(s, t, 1, cells, kName, CAM_TYPE_STRING, 0);
             if (rc == ZEL_CAM_RC_OK)
                 rc = cam_arraySetColumn(s, t, 1, cells, "b", CAM_TYPE_STRING, 1);
             return rc != ZEL_CAM_RC_OK ? rc : cam_add_array_parameter(s, t);
         }},
    };
    for (const auto& a : adders) {
        CamSession* s = cam_init();
        camtest::LogSink log;
        log.attach(s);
        ASSERT_EQ(cam_add_command(s, "m"), 0) << a.what;
        g_sizeHit = false;
        g_failSize = sizeof kName;
        CamRetCode rc = a.add(s);
        g_failSize = 0;
        EXPECT_TRUE(g_sizeHit) << a.what;
        EXPECT_EQ(rc, ZEL_CAM_RC_ERR_MEM) << a.what;
        EXPECT_EQ(s->lastRetCode, ZEL_CAM_RC_ERR_MEM) << a.what;
        EXPECT_TRUE(log.has("Insufficient memory")) << a.what << log.all();
        EXPECT_EQ(cam_add_int_parameter(s, 7, "next"), 0) << a.what;
        char* text = nullptr;
        int64_t len = 0;
        ASSERT_EQ(cam_serialize_request(s, &text, &len), 0) << a.what;
        const std::string request(text, (size_t)len);
        EXPECT_EQ(request.find("< "), std::string::npos) << a.what << request;
        EXPECT_EQ(request.find("<>"), std::string::npos) << a.what << request;
        EXPECT_EQ(request.find(std::string("<") + kName), std::string::npos) << a.what << request;
        EXPECT_NE(request.find("<next xsi:type=\"xsd:int\">7</next></m>"), std::string::npos)
            << a.what << request;
        cam_uninit(s);
    }
}

namespace {

// The capacity lists against a reply taken from the test in place of the
// network: the request each sends is kept (none when nothing was sent).
const char kCapacityReply[] =
    "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soap:Body><r>"
    "<retcode xsi:type=\"xsd:int\">1</retcode><_ xsi:type=\"soapenc:Array\" "
    "soapenc:arrayType=\"xsd:string[0]\"></_></r></soap:Body></soap:Envelope>";

const char* capacity_reply(void*, size_t* length)
{
    *length = sizeof kCapacityReply - 1;
    return kCapacityReply;
}

void keep_request(int32_t direction, const char*, const char* text, uint32_t size, void* sent)
{
    if (direction == 1)
        static_cast<std::string*>(sent)->assign(text, size);
}

// The texts of the "value" elements of a request, nil as "nil".
std::vector<std::string> values_of(const std::string& request)
{
    std::vector<std::string> out;
    for (size_t at = request.find("<value"); at != std::string::npos; at = request.find("<value", at + 1)) {
        size_t end = request.find('>', at);
        if (request.compare(end - 1, 1, "/") == 0 || request.find("xsi:nil", at) < end) {
            out.push_back("nil");
            continue;
        }
        out.push_back(request.substr(end + 1, request.find('<', end) - end - 1));
    }
    return out;
}

// An element without a name (one whose name libxml2 could not copy).
bool nameless(const std::string& request)
{
    return request.find("< ") != std::string::npos;
}

// Runs fn with libxml2's n-th allocation failing, for every n until one run
// makes no failing call; hands each run's code, request and whether the
// failure was hit to check.
template <class Fn, class Check>
void sweep_failures(Fn fn, Check check)
{
    for (long n = 1; n < 100000; ++n) {
        CAMModuleContext* c = nullptr;
        ASSERT_EQ(CamInitModule_s(nullptr, nullptr, nullptr, &c, nullptr, 1, 0, 0, 0, "u", "d", "p",
                                  "127.0.0.1", 1, "db"),
                  0);
        std::string sent;
        c->session->replySource = capacity_reply;
        c->session->logCb = nullptr;
        c->connected = 1;
        c->SES_ID = 4242;
        CamSetNetworkTraficCallBack(c, keep_request, &sent);
        arm(n);
        CamRetCode rc = fn(c);
        const bool hit = g_calls >= n;
        arm(0);
        CamCloseModule(&c);
        check(rc, sent, hit);
        if (!hit)
            return;
    }
    FAIL() << "no run without a failure";
}

} // namespace

// A value that cannot be added: the capacity list stops only when it is the
// first (8, nothing sent) and otherwise goes out without it; the list of
// values stops at any (no request short of a value).
TEST(CamXmlMemory, CapacityKindValues)
{
    CamGlobalInit();
    const std::vector<std::string> all = {"nil", "nil", "nil", "nil", "1", "nil", "nil"};
    bool firstStopped = false, laterPassed = false;
    sweep_failures([](CAMModuleContext* c) { return CAMGetCapacityList(c, "H", nullptr, nullptr, nullptr); },
                   [&](CamRetCode rc, const std::string& sent, bool hit) {
                       std::vector<std::string> v = values_of(sent);
                       if (!hit) {
                           EXPECT_EQ(rc, 0);
                           EXPECT_EQ(v, all);
                           return;
                       }
                       if (sent.empty()) {
                           firstStopped = firstStopped || rc == ZEL_CAM_RC_ERR_LIB_XML;
                           return;
                       }
                       EXPECT_FALSE(nameless(sent)) << sent;
                       EXPECT_TRUE(v.size() == 6 || v.size() == 7) << v.size();
                       EXPECT_EQ(v.empty() ? "" : v[0], "nil");
                       // the fifth value (the kind's 1) missing, the request still sent
                       laterPassed = laterPassed || v == std::vector<std::string>(6, "nil");
                   });
    EXPECT_TRUE(firstStopped);
    EXPECT_TRUE(laterPassed);

    char* one[] = {const_cast<char*>("o")};
    bool anyStopped = false;
    sweep_failures(
        [&](CAMModuleContext* c) {
            return CAMGetCapacityListValueList(c, "H", one, 1, one, 1, one, 1, nullptr, nullptr, nullptr);
        },
        [&](CamRetCode rc, const std::string& sent, bool) {
            EXPECT_FALSE(nameless(sent)) << sent;
            if (!sent.empty())
                EXPECT_EQ(values_of(sent).size(), 7u) << rc;
            else
                anyStopped = anyStopped || rc == ZEL_CAM_RC_ERR_LIB_XML;
        });
    EXPECT_TRUE(anyStopped);
}

// The object path when the document cannot take "O_NODE": the adder's
// failure is logged with its code and returned, and nothing of the request
// is left pending for the next command.
TEST(CamXmlMemory, PathByONodeParameter)
{
    ASSERT_EQ(kSetup, 0);
    bool reached = false;
    for (long n = 1; n < 200 && !reached; ++n) {
        CAMModuleContext* c = nullptr;
        ASSERT_EQ(CamInitModule_s(nullptr, nullptr, nullptr, &c, nullptr, 1, 0, 0, 0, "u", nullptr,
                                  "p", "127.0.0.1", 1, "db"),
                  0);
        camtest::LogSink log;
        log.attach(c->session);
        c->connected = 1;
        c->SES_ID = 42;
        char* path = nullptr;
        int64_t node = 7;
        arm(n);
        CamRetCode rc = CAMGetPathByONode(c, 9, &path, &node);
        arm(0);
        if (log.has("cam_add_long_parameter returned error 8")) {
            reached = true;
            EXPECT_EQ(rc, 8) << log.all();
            EXPECT_EQ(path, nullptr);
            EXPECT_EQ(node, 7);
            EXPECT_EQ(c->sesIdAdded, 0);
            EXPECT_EQ(c->session->requestDoc, nullptr);
        }
        CamCloseModule(&c);
    }
    EXPECT_TRUE(reached);
}
