// Reply parsing without a network: replies written by hand go through the
// reply callback and the parser, then through the getters and table
// functions, under every capacity flag; hostile replies end in documented
// codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <libxml/parser.h>

#include "cam_frame.h"
#include "cam_read_records.h"
#include "cam_test_util.h"

using namespace camtest;

namespace {

const char* kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\"><soap:Body><mResponse>";
const char* kTail = "</mResponse></soap:Body></soap:Envelope>\n";

std::string under(const std::vector<std::string>& names)
{
    std::string u = "<_ xsi:type=\"soapenc:Array\" soapenc:arrayType=\"xsd:string[" +
                    std::to_string(names.size()) + "]\">";
    for (auto& n : names)
        u += "<item>" + n + "</item>";
    return u + "</_>";
}

// A reply: retcode, "_" of the names, then the elements given.
std::string reply(const std::vector<std::string>& names, const std::string& elements,
                  const std::string& retcode = "1")
{
    return std::string(kHead) + "<retcode xsi:type=\"xsd:int\">" + retcode + "</retcode>" +
           under(names) + elements + kTail;
}

CamRetCode parse(CamSession* s, const std::string& text)
{
    if (!text.empty()) {
        EXPECT_EQ(cam_reply_write_cb((void*)text.data(), 1, text.size(), s), text.size());
    }
    return cam_parse_reply(s);
}

// Sessions on the arena: once the last one is closed, nothing may be left
// unless one of them handed blocks over (capacity bit 4).
struct S {
    static inline int alive = 0;
    static inline bool handedOver = false;
    CamSession* s = cam_init_with(Arena::m, Arena::r, Arena::f);
    LogSink log;
    S()
    {
        ++alive;
        log.attach(s, 100);
    }
    ~S()
    {
        handedOver |= (s->capacities & CAM_CAP_OWN) != 0;
        cam_uninit(s);
        if (--alive > 0)
            return;
        size_t left = Arena::sweep();
        if (!handedOver) {
            EXPECT_EQ(left, 0u) << "blocks left by the sessions";
        }
        handedOver = false;
    }
};

// A table in the TAB form with a type list and a line count.
std::string tab_table(const std::string& name, const std::vector<std::string>& cols,
                      const std::vector<std::string>& types,
                      const std::vector<std::string>& texts, const std::string& lines)
{
    std::string t = "<" + name + " xsi:type=\"soapenc:Array\" soapenc:arrayType=\"xsd:string[" +
                    std::to_string(cols.size()) + "]\">";
    for (auto& c : cols)
        t += "<item>" + c + "</item>";
    t += "</" + name + ">";
    if (!lines.empty())
        t += "<" + name + "___>" + lines + "</" + name + "___>";
    if (!types.empty()) {
        t += "<" + name + "__ xsi:type=\"soapenc:Array\" soapenc:arrayType=\"xsd:string[" +
             std::to_string(types.size()) + "]\">";
        for (auto& ty : types)
            t += "<item>" + ty + "</item>";
        t += "</" + name + "__>";
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string e = name + "_" + std::to_string(i) + "_";
        t += texts[i] == "<empty/>" ? "<" + e + "/>" : "<" + e + ">" + texts[i] + "</" + e + ">";
    }
    return t;
}

// The same table in the item form: each column typed by its arrayType.
std::string item_table(const std::string& name, const std::vector<std::string>& cols,
                       const std::vector<std::string>& types,
                       const std::vector<std::vector<std::string>>& cells)
{
    std::string t = "<" + name + " xsi:type=\"soapenc:Array\" soapenc:arrayType=\"xsd:string[" +
                    std::to_string(cols.size()) + "]\">";
    for (auto& c : cols)
        t += "<item>" + c + "</item>";
    t += "</" + name + ">";
    for (size_t i = 0; i < cells.size(); ++i) {
        std::string e = name + "_" + std::to_string(i) + "_";
        t += "<" + e + " soapenc:arrayType=\"" + types[i] + "[" + std::to_string(cells[i].size()) +
             "]\">";
        for (auto& c : cells[i])
            t += "<item>" + c + "</item>";
        t += "</" + e + ">";
    }
    return t;
}

} // namespace

TEST(CamReply, ReplyMessagesAndCodes)
{
    struct Row { std::string text; CamRetCode rc; const char* message; };
    std::string noBody = std::string("<?xml version=\"1.0\"?><a><b/></a>");
    std::string noRet = std::string(kHead) + "<faultstring>boom</faultstring>" + kTail;
    std::string noUnder = std::string(kHead) + "<retcode>1</retcode>" + kTail;
    std::vector<Row> rows = {
        {"", ZEL_CAM_RC_ERR_SERVER_RESPONSE, "Empty server reply"},
        {"<html>hello</html>", ZEL_CAM_RC_ERR_SERVER_RESPONSE, "Server response does not contain XML"},
        {"<html><title>500 Internal Server Error</title></html>", ZEL_CAM_RC_ERR_RETRY,
         "The Apache server encountered an internal error. Retrying..."},
        {"<?xml version=\"1.0\"?><a><b></a>", ZEL_CAM_RC_ERR_SERVER_RESPONSE,
         "impossible to parse server reply (xmlReadMemory returned NULL"},
        {noBody, ZEL_CAM_RC_ERR_REPLY_NO_BODY_NODE, "impossible to find the body node int the server reply"},
        {noRet, ZEL_CAM_RC_ERR_REPLY_NO_RETCODE_NODE, "impossible to find the RETCODE node int the server reply"},
        {reply({}, "", "0"), ZEL_CAM_RC_ERR_SERVER_RESPONSE, nullptr},
        {reply({}, "", "5"), ZEL_CAM_RC_ERR_SERVER, nullptr},
        {reply({}, "", "57"), ZEL_CAM_RC_OK, nullptr},
        {noUnder, ZEL_CAM_RC_ERR_REPLY_NO_UNDERSCORE_NODE,
         "impossible to find the UNDERSCORE node int the server reply"},
        {reply({"a", ""}, "<a xsi:type=\"xsd:int\">1</a>"), ZEL_CAM_RC_ERR_REPLY_MALFORMED, "node '1' has no name"},
        {reply({"missing"}, ""), ZEL_CAM_RC_ERR_REPLY_MALFORMED, "node 'missing' inexistante"},
        {reply({"n"}, "<n xsi:nil=\"1\"/>"), ZEL_CAM_RC_ERR_REPLY_MALFORMED, "node 'n' has an invalid xml nil prop"},
        {reply({"n"}, "<n xsi:null=\"0\"/>"), ZEL_CAM_RC_ERR_REPLY_MALFORMED, "node 'n' has an invalid xml null prop"},
        // Namespace errors leave a document well formed: it is read.
        {reply({"x"}, "<x:extra/><x xsi:type=\"xsd:int\">5</x><y xmlns:p=\"\">1</y>"), ZEL_CAM_RC_OK,
         nullptr},
        // A document type is refused as unparsable.
        {"<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e \"v\">]><x/>", ZEL_CAM_RC_ERR_SERVER_RESPONSE,
         "impossible to parse server reply (xmlReadMemory returned NULL"},
    };
    for (auto& r : rows) {
        S t;
        EXPECT_EQ(parse(t.s, r.text), r.rc) << r.text;
        EXPECT_EQ(t.s->lastRetCode, r.rc);
        if (r.message) {
            EXPECT_TRUE(t.log.has(r.message)) << r.message << " | " << t.log.all();
        }
        EXPECT_EQ(t.s->replyText, nullptr);
        EXPECT_EQ(t.s->replyLength, 0);
    }
    // The fault string is kept when shorter than 1024 characters.
    for (size_t len : {1023u, 1024u}) {
        S t;
        std::string fault(len, 'f');
        std::string text = std::string(kHead) + "<faultstring>" + fault + "</faultstring>" + kTail;
        EXPECT_EQ(parse(t.s, text), ZEL_CAM_RC_ERR_REPLY_NO_RETCODE_NODE);
        EXPECT_TRUE(t.log.has("error:" + fault.substr(0, 1017)) || !t.log.lines.empty());
        if (len == 1023) {
            ASSERT_NE(t.s->faultString, nullptr);
            EXPECT_EQ(strlen(t.s->faultString), 1023u);
        } else {
            EXPECT_EQ(t.s->faultString, nullptr);
        }
    }
    // 60 is accepted until a product version is known; leading bytes skip.
    S t;
    EXPECT_EQ(parse(t.s, "junk before " + reply({}, "", "60")), ZEL_CAM_RC_OK);
    t.s->productVersion = cam_mem_strdup(t.s, "7.1");
    EXPECT_EQ(parse(t.s, reply({}, "", "60")), ZEL_CAM_RC_ERR_SERVER);
    EXPECT_EQ(t.s->serverRetCode, 60);
}

TEST(CamReply, OutParameterValues)
{
    S t;
    std::string els =
        "<i xsi:type=\"xsd:int\">-12</i><s xsi:type=\"xsd:string\">a&amp;b</s>"
        "<d xsi:type=\"xsd:float\">2.5</d><l xsi:type=\"xsd:long\">123456789012</l>"
        "<n xsi:nil=\"true\"/><b xsi:type=\"xsd:boolean\">1</b><dd xsi:type=\"xsd:double\">1.5</dd>"
        "<u>text</u><e xsi:type=\"xsd:int\"/><nl xsi:null=\"1\"/>";
    ASSERT_EQ(parse(t.s, reply({"i", "s", "d", "l", "n", "b", "dd", "u", "e", "nl"}, els)), 0);
    ASSERT_EQ(cam_get_nb_out_param(t.s), 10);
    EXPECT_EQ(cam_get_out_param_int(t.s, "i"), -12);
    EXPECT_STREQ(cam_get_out_param_string(t.s, "s"), "a&b");
    EXPECT_EQ(cam_get_out_param_double(t.s, "d"), 2.5);
    EXPECT_EQ(cam_get_out_param_long(t.s, "l"), 123456789012LL);
    EXPECT_STREQ(cam_get_out_param_string(t.s, "i"), "-12");
    EXPECT_EQ(cam_get_out_param_int(t.s, "l"), (int32_t)123456789012LL);
    // A boolean reads as XML Schema writes it; "xsd:double" is not a type
    // the parser knows.
    EXPECT_EQ(t.s->outParams[5].type, CAM_TYPE_BOOLEAN);
    ASSERT_NE(t.s->outParams[5].value, nullptr);
    EXPECT_EQ(*static_cast<int32_t*>(t.s->outParams[5].value), 1);
    EXPECT_EQ(t.s->outParams[6].type, (CamParamType)0x7fffffff);
    EXPECT_EQ(t.s->outParams[6].value, nullptr);
    EXPECT_STREQ(t.s->outParams[7].typeName, "UNKNOWN");
    EXPECT_STREQ(t.s->outParams[4].typeName, "cam_null_param");
    EXPECT_STREQ(t.s->outParams[9].typeName, "cam_null_param");
    // An int without a child is 0, not unset.
    EXPECT_EQ(cam_get_out_param_int(t.s, "e"), 0);
    EXPECT_TRUE(t.log.has("Child e empty \n"));
    // A double asked as an int is refused.
    t.log.lines.clear();
    EXPECT_EQ(cam_get_out_param_int(t.s, "d"), CAM_UNSET_INT);
    EXPECT_TRUE(t.log.has("Error on convertion parameter d to int (2)")) << t.log.all();
    EXPECT_EQ(cam_get_out_param_int(t.s, "nope"), CAM_UNSET_INT);
    EXPECT_EQ(t.s->lastRetCode, 5);
    EXPECT_EQ(cam_get_out_param_double(t.s, "nope"), 0.0);
    EXPECT_EQ(cam_get_out_param_long(t.s, "nope"), CAM_UNSET_LONG);
    EXPECT_EQ(cam_get_out_param_string(t.s, "nope"), nullptr);

    // By position, and by iteration.
    CamParamType type;
    char* name = nullptr;
    void* v = cam_get_out_param_num(t.s, 4, &type, &name);
    EXPECT_STREQ(name, "n");
    EXPECT_EQ(type, CAM_TYPE_STRING);
    EXPECT_STREQ((char*)v, "");
    EXPECT_EQ(cam_get_out_param_num(t.s, 10, &type, &name), nullptr);
    EXPECT_EQ(cam_get_out_param_num(t.s, -1, &type, &name), nullptr);
    int seen = 0;
    while (cam_get_next_out_param(t.s, &type, &name) != nullptr || seen < 10)
        if (++seen > 10)
            break;
    EXPECT_EQ(seen, 10);
    EXPECT_EQ(cam_get_next_out_param(t.s, &type, &name), nullptr);

    // As a given type, into a target the library allocates.
    void* target = nullptr;
    EXPECT_EQ(cam_get_out_param_asGivenType(t.s, "l", CAM_TYPE_LONG, &target), 0);
    EXPECT_TRUE(in_table(t.s->persistent, target));
    EXPECT_EQ(*(int64_t*)target, 123456789012LL);
    void* text = nullptr;
    EXPECT_EQ(cam_get_out_param_asGivenType(t.s, "i", CAM_TYPE_STRING, &text), 0);
    EXPECT_STREQ(*(char**)text, "-12");
    EXPECT_EQ(cam_get_out_param_asGivenType(t.s, "d", CAM_TYPE_INT, &target), 38);
    EXPECT_EQ(cam_get_out_param_asGivenType(t.s, "none", CAM_TYPE_INT, &target), 5);

    // Two parameters of one name: the first, both times.
    S u;
    ASSERT_EQ(parse(u.s, reply({"X", "X"}, "<X xsi:type=\"xsd:int\">1</X>")), 0);
    EXPECT_EQ(cam_get_out_param_int(u.s, "X"), 1);
    EXPECT_EQ(cam_get_out_param_int(u.s, "X"), 1);
    // "_" with a count of 0: success, no out parameters.
    S z;
    std::string zero = std::string(kHead) + "<retcode>1</retcode>"
                       "<_ xsi:type=\"soapenc:Array\" soapenc:arrayType=\"xsd:string[0]\"><item>a</item></_>" + kTail;
    EXPECT_EQ(parse(z.s, zero), 0);
    EXPECT_EQ(cam_get_nb_out_param(z.s), 0);
}

TEST(CamReply, TablesBothFormsUnderEveryFlag)
{
    const std::vector<std::string> cols = {"id", "name", "size", "ratio"};
    const std::vector<std::string> types = {"xsd:int", "xsd:string", "xsd:long", "xsd:float"};
    // Three lines; the middle name is unset; the last ratio is missing.
    std::string tab = tab_table("T", cols, types,
                                {"1\t2\t3", "a&amp;b\t\n\tc", "10\t20\t30", "0.5\t1.5"}, "3");
    std::string item = item_table("T", cols, types,
                                  {{"1", "2", "3"}, {"a&amp;b", "\n", "c"}, {"10", "20", "30"},
                                   {"0.5", "1.5"}});
    for (const std::string& form : {tab, item}) {
        for (uint32_t flags : {0u, 1u, 2u, 6u}) {
            S t;
            t.s->capacities = flags;
            ASSERT_EQ(parse(t.s, reply({"T"}, form)), 0) << t.log.all();
            void* v = nullptr;
            ASSERT_EQ(cam_get_out_param(t.s, "T", &v), 0);
            auto* tab = static_cast<CamArray*>(v);
            ASSERT_NE(tab, nullptr);
            EXPECT_EQ(cam_get_array_nb_column(t.s, tab), 4u);
            EXPECT_EQ(cam_get_array_nb_lines(t.s, tab), 3u);
            CamParamType type;
            uint32_t n = 0;
            char* name = nullptr;
            void** ids = cam_get_column_num(t.s, tab, 0, &name, &type, &n);
            ASSERT_NE(ids, nullptr);
            EXPECT_STREQ(name, "id");
            EXPECT_EQ(type, CAM_TYPE_INT);
            EXPECT_EQ(n, 3u);
            EXPECT_EQ(*(int32_t*)ids[2], 3);
            EXPECT_EQ(ids != tab->columns[0].elements, (flags & 2) != 0);
            void** names = cam_get_column_name(t.s, tab, "name", &type, &n);
            ASSERT_NE(names, nullptr);
            EXPECT_STREQ((char*)names[0], "a&b");
            if (flags & 1)
                EXPECT_EQ(names[1], nullptr);
            else
                EXPECT_STREQ((char*)names[1], "\n");
            // The same column twice: 5 the second time, until the cache is cleared.
            EXPECT_EQ(cam_get_column_name(t.s, tab, "name", &type, &n), nullptr);
            EXPECT_EQ(t.s->lastRetCode, 5);
            cam_clear_lookup_cache(t.s);
            EXPECT_NE(cam_get_column_name(t.s, tab, "name", &type, &n), nullptr);
            // A short column is padded to the lines by its type.
            cam_clear_lookup_cache(t.s);
            void** ratio = cam_get_column_name(t.s, tab, "ratio", &type, &n);
            ASSERT_NE(ratio, nullptr);
            EXPECT_EQ(type, CAM_TYPE_DOUBLE);
            EXPECT_EQ(n, 3u);
            EXPECT_EQ(*(double*)ratio[1], 1.5);
            if (flags & 1)
                EXPECT_EQ(ratio[2], nullptr);
            else
                EXPECT_EQ(*(double*)ratio[2], 0.0);
            // Lines.
            CamArrayColumn* line = cam_get_line_num(t.s, tab, 1, &n);
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(n, 4u);
            EXPECT_EQ(*(int32_t*)line[0].elements, 2);
            EXPECT_EQ(*(int64_t*)line[2].elements, 20);
            EXPECT_EQ(cam_get_line_num(t.s, tab, 3, &n), nullptr);
            EXPECT_EQ(t.s->lastRetCode, 5);
            EXPECT_EQ(cam_get_line_num(t.s, tab, -1, &n), nullptr);
            // Searches.
            int64_t twenty = 20;
            CamArrayColumn* hit = cam_search_elem_in_array(t.s, tab, &twenty, CAM_TYPE_LONG, &n);
            ASSERT_NE(hit, nullptr);
            EXPECT_EQ(*(int32_t*)hit[0].elements, 2);
            EXPECT_EQ(cam_search_elem_in_array(t.s, tab, &twenty, CAM_TYPE_LONG, &n), nullptr);
            int32_t three = 3;
            hit = cam_search_in_column_array(t.s, tab, &three, "id", &n);
            ASSERT_NE(hit, nullptr);
            EXPECT_STREQ(line[1].name, "name");
            EXPECT_EQ(cam_search_elem_in_array(t.s, tab, &three, CAM_TYPE_ARRAY, &n), nullptr);
            // Under 2|4 results are the caller's: they outlive the release.
            if (flags == 6) {
                void** copy = cam_get_column_num(t.s, tab, 1, &name, &type, &n);
                char* first = (char*)copy[0];
                cam_clear_lookup_cache(t.s);
                cam_mem_release_request(t.s);
                EXPECT_STREQ(first, "a&b");
                camMemFreeFromClient(t.s, first);
            }
        }
    }
}

TEST(CamReply, TableShapes)
{
    // Three-underscore 0 with empty columns: no lines; an empty text
    // without it: one line.
    {
        S t;
        ASSERT_EQ(parse(t.s, reply({"T"}, tab_table("T", {"a"}, {"xsd:int"}, {"<empty/>"}, "0"))), 0);
        void* v = nullptr;
        cam_get_out_param(t.s, "T", &v);
        EXPECT_EQ(((CamArray*)v)->nbLines, 0u);
    }
    {
        S t;
        ASSERT_EQ(parse(t.s, reply({"T"}, tab_table("T", {"a"}, {"xsd:string"}, {"<empty/>"}, ""))), 0);
        void* v = nullptr;
        cam_get_out_param(t.s, "T", &v);
        EXPECT_EQ(((CamArray*)v)->nbLines, 1u);
        EXPECT_STREQ((char*)((CamArray*)v)->columns[0].elements[0], "");
    }
    // A table of arrayType 0: no columns, the reply succeeds.
    {
        S t;
        std::string e = "<T xsi:type=\"soapenc:Array\" soapenc:arrayType=\"xsd:string[0]\"/>";
        ASSERT_EQ(parse(t.s, reply({"T"}, e)), 0);
        void* v = nullptr;
        cam_get_out_param(t.s, "T", &v);
        EXPECT_EQ(((CamArray*)v)->nbColumns, 0u);
    }
    // Malformed tables: 18, the parse goes on.
    struct Row { std::string table; const char* message; };
    std::vector<Row> rows = {
        {"<T xsi:type=\"soapenc:Array\" soapenc:arrayType=\"xsd:string[1]\"/>", "array_node has no item children"},
        {"<T xsi:type=\"soapenc:Array\" soapenc:arrayType=\"xsd:string[1]\"><item>a</item></T>",
         "array is malformed, node 'T_0_' does not exit"},
        {"<T xsi:type=\"soapenc:Array\" soapenc:arrayType=\"xsd:string[1]\"><item>a</item><item>b</item></T><T_0_>1</T_0_>",
         "array is malformed"},
    };
    for (auto& r : rows) {
        S t;
        EXPECT_EQ(parse(t.s, reply({"T", "x"}, r.table + "<x xsi:type=\"xsd:int\">7</x>")), 0) << r.table;
        EXPECT_TRUE(t.log.has(r.message)) << r.message << " | " << t.log.all();
        EXPECT_TRUE(t.log.has("cam_parse_array returned 18 \n")) << t.log.all();
        EXPECT_EQ(cam_get_out_param_int(t.s, "x"), 7);
    }
    // A table element without a type, read directly.
    {
        S t;
        const char* x = "<?xml version=\"1.0\"?><T soapenc:arrayType=\"xsd:string[1]\"><item>a</item></T>";
        xmlDocPtr doc = xmlReadMemory(x, (int)strlen(x), "t.xml", nullptr, XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        ASSERT_NE(doc, nullptr);
        CamArray* tab = nullptr;
        char name[] = "T", under2[] = "T__";
        char* entry[] = {name, under2};
        EXPECT_EQ(cam_parse_array(t.s, &tab, entry, xmlDocGetRootElement(doc)), 18);
        EXPECT_TRUE(t.log.has("array_node has no type"));
        EXPECT_EQ(cam_parse_array(t.s, &tab, entry, nullptr), 13);
        EXPECT_TRUE(t.log.has("call to cam_parse_array with NULL node"));
        xmlFreeDoc(doc);
        cam_mem_release_request(t.s);
    }
    // An array inside an array; an array column ends a column search.
    {
        S t;
        ASSERT_EQ(parse(t.s, reply({"T"}, tab_table("T", {"a", "b"}, {"soapenc:Array", "xsd:int"}, {"x", "1"}, "1"))), 0);
        EXPECT_TRUE(t.log.has("embeded array inside an array, not supported"));
        void* v = nullptr;
        cam_get_out_param(t.s, "T", &v);
        uint32_t n = 0;
        int32_t one = 1;
        EXPECT_EQ(cam_search_in_column_array(t.s, (CamArray*)v, &one, "a", &n), nullptr);
        EXPECT_EQ(t.s->lastRetCode, 5);
    }
    // A text cell "true" in a boolean column is 1; a missing int is unset.
    {
        S t;
        ASSERT_EQ(parse(t.s, reply({"T"}, tab_table("T", {"b", "i"}, {"xsd:boolean", "xsd:int"}, {"true\t1", "\n\t4"}, "2"))), 0);
        void* v = nullptr;
        cam_get_out_param(t.s, "T", &v);
        auto* tab = (CamArray*)v;
        EXPECT_EQ(*(int32_t*)tab->columns[0].elements[0], 1);
        EXPECT_EQ(*(int32_t*)tab->columns[0].elements[1], 1);
        EXPECT_EQ(*(int32_t*)tab->columns[1].elements[0], CAM_UNSET_INT);
    }
    // A column named like its table is still found after the table's
    // out-parameter look-up.
    {
        S t;
        ASSERT_EQ(parse(t.s, reply({"SUMMARY", "ACTION_LOG"},
                                   tab_table("SUMMARY", {"ACTION_LOG", "SUMMARY"}, {"xsd:int", "xsd:int"}, {"1", "2"}, "1") +
                                   tab_table("ACTION_LOG", {"SUMMARY", "ACTION_LOG"}, {"xsd:int", "xsd:int"}, {"3", "4"}, "1"))), 0);
        void* v = nullptr;
        ASSERT_EQ(cam_get_out_param(t.s, "ACTION_LOG", &v), 0);
        CamParamType type;
        uint32_t n = 0;
        void** c = cam_get_column_name(t.s, (CamArray*)v, "ACTION_LOG", &type, &n);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(*(int32_t*)c[0], 4);
        ASSERT_EQ(cam_get_out_param(t.s, "SUMMARY", &v), 0);
        c = cam_get_column_name(t.s, (CamArray*)v, "SUMMARY", &type, &n);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(*(int32_t*)c[0], 2);
    }
}

TEST(CamReply, ReleaseForgetsTheOutParameters)
{
    S t;
    ASSERT_EQ(parse(t.s, reply({"a"}, "<a xsi:type=\"xsd:string\">x</a>")), 0);
    EXPECT_STREQ(cam_get_out_param_string(t.s, "a"), "x");
    cam_mem_release_request(t.s);
    EXPECT_EQ(cam_get_nb_out_param(t.s), 0);
    EXPECT_EQ(cam_get_out_param_string(t.s, "a"), nullptr);
    EXPECT_EQ(t.s->lastRetCode, 5);
    EXPECT_EQ(t.s->lookupCache, nullptr);
}

TEST(CamReply, HostileReplies)
{
    std::string good = reply({"i", "T", "s"},
                             "<i xsi:type=\"xsd:int\">5</i>" +
                                 tab_table("T", {"a", "b"}, {"xsd:int", "xsd:string"}, {"1\t2", "x\ty"}, "2") +
                                 "<s xsi:type=\"xsd:string\">t</s>");
    // A record type's table (read by the record readers), with a value
    // that does not convert and a short column.
    std::string records = reply({"AER", "i"},
                                tab_table("AER", {"URI", "TimeT", "Size"}, {"xsd:string", "xsd:long", "xsd:float"},
                                          {"a\tb\tc", "1\t\n", "0.5\t1\t2"}, "3") +
                                    "<i xsi:type=\"xsd:int\">5</i>");
    std::vector<std::string> samples = {good, records};
    // Cut at every byte.
    for (size_t cut = 0; cut < good.size(); ++cut)
        samples.push_back(good.substr(0, cut));
    for (size_t cut = 0; cut < records.size(); ++cut)
        samples.push_back(records.substr(0, cut));
    // Counts.
    for (const char* count : {"0", "-1", "2147483647", "9223372036854775808", "x", ""}) {
        std::string bad = good;
        size_t at = bad.find("xsd:string[3]");
        bad.replace(at, 13, std::string("xsd:string[") + count + "]");
        samples.push_back(bad);
        std::string table = good;
        at = table.find("xsd:string[2]");
        table.replace(at, 13, std::string("xsd:string[") + count + "]");
        samples.push_back(table);
        std::string lines = good;
        at = lines.find("<T___>2</T___>");
        lines.replace(at, 14, std::string("<T___>") + count + "</T___>");
        samples.push_back(lines);
    }
    // Type texts, nil and null values, duplicates and missing elements.
    for (const char* type : {"xsd:int", "xsd:long", "xsd:float", "xsd:string", "soapenc:Array",
                             "cam_null_param", "xsd:boolean", "nothing", ""}) {
        std::string t = good;
        size_t at = t.find("xsd:int\">5");
        t.replace(at, 7, type);
        samples.push_back(t);
    }
    samples.push_back(reply({"i"}, "<i xsi:nil=\"0\"/>"));
    samples.push_back(reply({"i"}, "<i xsi:null=\"yes\"/>"));
    samples.push_back(reply({"i", "i", "i"}, "<i xsi:type=\"xsd:int\">1</i><i>2</i>"));
    samples.push_back(reply({"T"}, "<T xsi:type=\"soapenc:Array\" soapenc:arrayType=\"xsd:string[2]\"><item>a</item><item/></T><T_0_>1</T_0_>"));
    samples.push_back(reply({"T"}, "<T xsi:type=\"soapenc:Array\" soapenc:arrayType=\"xsd:string[1]\"><item>a</item></T><T_0_ soapenc:arrayType=\"xsd:int[999999]\"><item>1</item><item/></T_0_>"));
    samples.push_back(reply({"T"}, "<T xsi:type=\"soapenc:Array\" soapenc:arrayType=\"xsd:string[1]\"><item>a</item></T><T_0_><x>1</x></T_0_>"));
    // 300 levels of nesting; a DTD with entities; NUL bytes.
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "<d>";
    samples.push_back(reply({"i"}, deep + "<i xsi:type=\"xsd:int\">1</i>"));
    samples.push_back("<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>" +
                      std::string(kHead).substr(std::string(kHead).find("<soap:Envelope")) +
                      "<retcode>1</retcode>" + under({"s"}) + "<s xsi:type=\"xsd:string\">&b;</s>" + kTail);
    std::string nul = good;
    nul[nul.find(">5<") + 1] = '\0';
    samples.push_back(nul);
    samples.push_back(std::string("\0\0\0", 3) + good);
    // A 20 MiB text.
    bool sanitized = getenv("ASAN_OPTIONS") != nullptr;
    samples.push_back(reply({"s"}, "<s xsi:type=\"xsd:string\">" + std::string(sanitized ? (4 << 20) : (20 << 20), 'x') + "</s>"));

    const std::vector<CamRetCode> documented = {
        ZEL_CAM_RC_OK, ZEL_CAM_RC_ERR_MEM, ZEL_CAM_RC_ERR_SERVER_RESPONSE, ZEL_CAM_RC_ERR_REPLY_NO_BODY_NODE,
        ZEL_CAM_RC_ERR_REPLY_NO_RETCODE_NODE, ZEL_CAM_RC_ERR_REPLY_NO_UNDERSCORE_NODE,
        ZEL_CAM_RC_ERR_REPLY_MALFORMED, ZEL_CAM_RC_ERR_SERVER, ZEL_CAM_RC_ERR_RETRY};
    for (size_t k = 0; k < samples.size(); ++k) {
        for (uint32_t flags : {0u, 7u}) {
            S t;
            t.s->capacities = flags;
            CamRetCode rc = parse(t.s, samples[k]);
            bool known = false;
            for (CamRetCode d : documented)
                known |= rc == d;
            EXPECT_TRUE(known) << "sample " << k << " gave " << rc;
            if (rc != ZEL_CAM_RC_OK) {
                EXPECT_FALSE(t.log.lines.empty()) << "sample " << k << " gave " << rc << " silently";
            }
            // Every getter over what was built.
            int32_t n = cam_get_nb_out_param(t.s);
            for (int32_t i = 0; i < n; ++i) {
                CamParamType type;
                char* name = nullptr;
                void* v = cam_get_out_param_num(t.s, i, &type, &name);
                if (type == CAM_TYPE_ARRAY && v != nullptr) {
                    auto* tab = (CamArray*)v;
                    for (uint32_t c = 0; c < tab->nbColumns; ++c) {
                        uint32_t cnt = 0;
                        char* cn = nullptr;
                        CamParamType ct;
                        cam_get_column_num(t.s, tab, (int32_t)c, &cn, &ct, &cnt);
                        if (cn)
                            cam_get_column_name(t.s, tab, cn, &ct, &cnt);
                    }
                    for (uint32_t l = 0; l < tab->nbLines && l < 4; ++l) {
                        uint32_t cnt = 0;
                        cam_get_line_num(t.s, tab, (int32_t)l, &cnt);
                    }
                }
            }
            // The record readers over what was built.
            if (n > 0) {
                read_every_record(t.s);
                read_every_line(t.s);
            }
        }
    }
}

// Capacity bit 4 hands the caller plain blocks: only what a getter handed
// out is the caller's; the cells and texts of the reply itself stay the
// session's, released with the request, whether read or not.
TEST(CamReply, ParsedTextsStayTheSessionsUnderCallerOwnership)
{
    const std::vector<std::string> cols = {"id", "name"};
    const std::vector<std::string> types = {"xsd:int", "xsd:string"};
    const std::string body =
        tab_table("T", cols, types, {"1\t2\t3", "a\tb"}, "3") +
        item_table("U", cols, types, {{"1", "2"}, {"x", "y"}}) +
        "<s xsi:type=\"xsd:string\">text</s><n xsi:nil=\"true\"/>";
    struct Case {
        uint32_t flags;
        bool read; // fetch a text column and the text scalar
    };
    for (const Case& k : std::vector<Case>{{4, false}, {6, false}, {7, false}, {4, true}, {6, true}}) {
        SCOPED_TRACE("flags " + std::to_string(k.flags) + (k.read ? " read" : " unread"));
        Arena::sweep();
        CamSession* s = cam_init_with(Arena::m, Arena::r, Arena::f);
        s->capacities = k.flags;
        ASSERT_EQ(parse(s, reply({"T", "U", "s", "n"}, body)), 0);
        std::vector<void*> mine;
        if (k.read) {
            void* v = nullptr;
            ASSERT_EQ(cam_get_out_param(s, "T", &v), 0);
            CamParamType type;
            uint32_t n = 0;
            auto* tab = static_cast<CamArray*>(v);
            // The short column is padded inside the table (the session's)...
            void** own = cam_get_column_name(s, tab, "name", &type, &n);
            ASSERT_NE(own, nullptr);
            ASSERT_EQ(n, 3u);
            // ...and handed out: the array and each text a block of its own.
            char* name = nullptr;
            void** names = cam_get_column_num(s, tab, 1, &name, &type, &n);
            ASSERT_NE(names, nullptr);
            ASSERT_EQ(n, 3u);
            EXPECT_STREQ(static_cast<char*>(names[1]), "b");
            EXPECT_STREQ(static_cast<char*>(names[2]), "");
            for (uint32_t i = 0; i < n; ++i) {
                EXPECT_NE(names[i], own[i]);
                mine.push_back(names[i]);
            }
            mine.push_back(names);
            void* text = nullptr;
            ASSERT_EQ(cam_get_out_param(s, "s", &text), 0);
            EXPECT_STREQ(static_cast<char*>(text), "text");
            mine.push_back(text);
        }
        // A second request releases the first one's memory.
        ASSERT_EQ(parse(s, reply({"s"}, "<s xsi:type=\"xsd:string\">again</s>")), 0);
        cam_uninit(s);
        // What is left is exactly what was handed out, freed by its owner.
        EXPECT_EQ(Arena::live().size(), mine.size());
        for (void* p : mine) {
            EXPECT_EQ(Arena::live().count(p), 1u);
            Arena::f(p);
        }
        EXPECT_EQ(Arena::sweep(), 0u) << "reply blocks nobody received";
    }
}

// The text getters under capacity bit 4: every text handed out is one
// block the caller frees, whether it is a copy of the reply's text or a
// text a conversion made, and nothing else is left once the session is
// closed.
TEST(CamReply, TextGettersLeaveOnlyTheCallersBlocks)
{
    const std::string els =
        "<i xsi:type=\"xsd:int\">-12</i><l xsi:type=\"xsd:long\">123456789012</l>"
        "<d xsi:type=\"xsd:float\">2.5</d><n xsi:nil=\"true\"/><s xsi:type=\"xsd:string\">txt</s>"
        "<b xsi:type=\"xsd:boolean\">1</b>";
    const std::vector<std::string> names = {"i", "l", "d", "n", "s", "b"};
    // Under flag 1 a missing text comes back null (no block).
    const std::vector<std::string> texts = {"-12", "123456789012", "2.500000", "", "txt", "1"};
    for (uint32_t flags : {4u, 6u, 7u}) {
        for (bool given : {false, true}) {
            SCOPED_TRACE("flags " + std::to_string(flags) + (given ? " given target" : " getter"));
            Arena::sweep();
            CamSession* s = cam_init_with(Arena::m, Arena::r, Arena::f);
            s->capacities = flags;
            ASSERT_EQ(parse(s, reply(names, els)), 0);
            std::vector<void*> mine;
            for (size_t k = 0; k < names.size(); ++k) {
                char* text = nullptr;
                if (given) {
                    void* into = &text;
                    ASSERT_EQ(cam_get_out_param_asGivenType(s, names[k].c_str(), CAM_TYPE_STRING,
                                                            &into),
                              0);
                } else {
                    text = cam_get_out_param_string(s, names[k].c_str());
                }
                bool none = (flags & CAM_CAP_NULL) && names[k] == "n";
                if (none) {
                    EXPECT_EQ(text, nullptr) << names[k];
                    continue;
                }
                ASSERT_NE(text, nullptr) << names[k];
                EXPECT_EQ(texts[k], text) << names[k];
                EXPECT_FALSE(in_table(s->perRequest, text)) << names[k];
                mine.push_back(text);
            }
            cam_uninit(s);
            EXPECT_EQ(Arena::live().size(), mine.size()) << "blocks nobody received";
            for (void* p : mine) {
                EXPECT_EQ(Arena::live().count(p), 1u);
                Arena::f(p);
            }
            EXPECT_EQ(Arena::sweep(), 0u);
        }
    }
}

namespace {

const char* source_text(void* data, size_t* length)
{
    auto* text = static_cast<const std::string*>(data);
    *length = text->size();
    return text->data();
}

// A module whose memory comes from the test arena and whose replies are
// read from `reply` (kept by the caller), under the capacity flags given,
// its log silent; `connected` makes it stand connected to session 4242.
// Null when it cannot be made.
CAMModuleContext* arena_module(uint32_t flags, const std::string& reply, bool connected)
{
    CAMModuleContext* c = nullptr;
    if (CamInitModule_s(Arena::m, Arena::r, Arena::f, &c, nullptr, 1, 0, 0, 0, "u", "d", "p",
                        "127.0.0.1", 1, "db") != 0)
        return nullptr;
    CamSession* s = c->session;
    s->logCb = nullptr;
    EXPECT_EQ(CamSetCapacities(c, flags), 0);
    s->replySource = source_text;
    s->replySourceData = const_cast<std::string*>(&reply);
    if (connected) {
        c->connected = 1;
        c->SES_ID = 4242;
    }
    return c;
}

} // namespace

// The library's own reads of reply texts (the connect's kept values, a
// node number read as a text) give back what the text getter handed over
// under capacity bit 4: a context closed after them leaves nothing behind.
TEST(CamReply, OwnTextReadsLeaveNothingUnderCallerOwnership)
{
    CamGlobalInit();
    const std::string kept =
        "<PRODUCT_VERSION xsi:type=\"xsd:string\">7.2</PRODUCT_VERSION>"
        "<SERVER xsi:type=\"xsd:string\">arch1</SERVER><SERVER_ID xsi:type=\"xsd:int\">12</SERVER_ID>"
        "<SES_ID xsi:type=\"xsd:long\">987</SES_ID>";
    const std::string product =
        "<PRODUCT_NAME xsi:type=\"xsd:string\">n</PRODUCT_NAME>"
        "<PRODUCT_INFO xsi:type=\"xsd:float\">1.5</PRODUCT_INFO>"
        "<PRODUCT_VERSION xsi:type=\"xsd:long\">9</PRODUCT_VERSION>"
        "<MINI_VERSION_COMPAT xsi:type=\"xsd:string\">6.0</MINI_VERSION_COMPAT>";
    struct Case {
        const char* what;
        std::string reply;
        CamRetCode rc;
    };
    const std::vector<Case> cases = {
        {"connect", reply({"PRODUCT_VERSION", "SERVER", "SERVER_ID", "SES_ID"}, kept), ZEL_CAM_RC_OK},
        {"incompatible server",
         reply({"PRODUCT_NAME", "PRODUCT_INFO", "PRODUCT_VERSION", "MINI_VERSION_COMPAT"}, product,
               "57"),
         ZEL_CAM_RC_ERR_VERSION_MISMATCH},
    };
    for (uint32_t flags : {0u, 4u, 6u, 7u}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.what) + ", flags " + std::to_string(flags));
            Arena::sweep();
            CAMModuleContext* c = arena_module(flags, k.reply, false);
            ASSERT_NE(c, nullptr);
            CamSession* s = c->session;
            EXPECT_EQ(CAM_Connect(c, 0, "app", "1.0", nullptr), k.rc);
            if (k.rc == ZEL_CAM_RC_OK) {
                EXPECT_STREQ(CAM_GetServer(c), "arch1");
                EXPECT_STREQ(CAM_GetServerId(c), "12");
                // A node number sent as a double is read through its text.
                const std::string node =
                    reply({"O_NODE"}, "<O_NODE xsi:type=\"xsd:float\">77.0</O_NODE>");
                ASSERT_EQ(parse(s, node), 0);
                EXPECT_EQ(cam_out_long_or_text(s, "O_NODE"), 77);
            } else {
                EXPECT_STREQ(CAM_GetProductName(c), nullptr); // not connected: not shown
                EXPECT_STREQ(s->productInfo, "1.500000");
                EXPECT_STREQ(s->productVersion, "9");
            }
            CamCloseModule(&c);
            EXPECT_EQ(Arena::sweep(), 0u) << "blocks nobody received";
        }
    }
}

// The fault text of a reply without a return code lies in per-request
// memory: once the next command has released that memory it is no longer
// shown, even when that command ends before any reply (here refused on a
// lost network after the release).
TEST(CamReply, FaultTextEndsWithTheRequestMemory)
{
    CamGlobalInit();
    Arena::sweep();
    CAMModuleContext* c = nullptr;
    ASSERT_EQ(CamInitModule_s(Arena::m, Arena::r, Arena::f, &c, nullptr, 1, 0, 0, 0, "u", "d", "p",
                              "127.0.0.1", 1, "db"),
              0);
    CamSession* s = c->session;
    s->logCb = nullptr;
    std::string text = reply({"PRODUCT_VERSION", "SERVER", "SES_ID"},
                             "<PRODUCT_VERSION xsi:type=\"xsd:string\">7.2</PRODUCT_VERSION>"
                             "<SERVER xsi:type=\"xsd:string\">arch1</SERVER>"
                             "<SES_ID xsi:type=\"xsd:long\">987</SES_ID>");
    s->replySource = source_text;
    s->replySourceData = &text;
    ASSERT_EQ(CAM_Connect(c, 0, "app", "1.0", nullptr), 0);
    // The disconnect is answered with a fault: the context stays connected
    // and the connect's out parameters are still held.
    text = std::string(kHead) + "<faultstring>no such session</faultstring>" + kTail;
    EXPECT_EQ(CAM_Disconnect(c), ZEL_CAM_RC_ERR_REPLY_NO_RETCODE_NODE);
    ASSERT_EQ(CAM_IsConnected(c), 1);
    char* fault = nullptr;
    uint32_t code = 0;
    ASSERT_EQ(CamGetLastServerError(c, &code, &fault), 0);
    EXPECT_STREQ(fault, "no such session");
    ASSERT_EQ(CamSetNetowrkLost(c, 1), 0);
    EXPECT_EQ(CAMBQNLibraryScanUnknownMedia(c, 5, "lib", 1, nullptr), ZEL_CAM_RC_ERR_NETWORK_LOST);
    ASSERT_EQ(CamGetLastServerError(c, &code, &fault), 0);
    EXPECT_TRUE(fault == nullptr || Arena::live().count(fault) == 1) << "a freed block";
    CamCloseModule(&c);
    EXPECT_EQ(Arena::sweep(), 0u);
}

// The spy file keeps no password of a reply: neither the cells of a table
// column whose name ends in "password" (its cells lie in an element named
// after the table and the column's index, in either wire form) nor a
// password element's content in a CDATA section. Everything else is
// written as it came, and the parsed values are the reply's own.
TEST(CamReply, SpyFileHidesPasswordColumns)
{
    struct Case {
        std::string name;
        std::string elements;
        std::vector<std::string> hidden;
        std::vector<std::string> shown;
        std::string column; // a password column read back from the table
        std::string cell;   // its second cell
    };
    const std::vector<Case> cases = {
        {"Host",
         tab_table("Host", {"H_NAME", "H_CNX_PASSWORD", "H_NODE"},
                   {"xsd:string", "xsd:string", "xsd:long"},
                   {"hostA\thostB", "pw-one\tpw-two", "11\t12"}, "2"),
         {"pw-one", "pw-two"},
         {"<Host_0_>hostA\thostB</Host_0_>", "<Host_1_>********</Host_1_>",
          "<Host_2_>11\t12</Host_2_>", "<item>H_CNX_PASSWORD</item>"},
         "H_CNX_PASSWORD",
         "pw-two"},
        {"User",
         item_table("User", {"U_NAME", "U_PASSWORD"}, {"xsd:string", "xsd:string"},
                    {{"bob", "eve"}, {"sekrit1", "sekrit2"}}),
         {"sekrit1", "sekrit2"},
         {"<item>bob</item><item>eve</item>",
          "<User_1_ soapenc:arrayType=\"xsd:string[2]\">********</User_1_>"},
         "U_PASSWORD",
         "sekrit2"},
        {"adminPassword",
         "<adminPassword xsi:type=\"xsd:string\"><![CDATA[cdata-secret]]></adminPassword>",
         {"cdata-secret"},
         {"<adminPassword xsi:type=\"xsd:string\">********</adminPassword>"},
         "",
         ""},
    };
    const std::string path =
        testing::TempDir() + "cam_spy_columns_" + std::to_string(getpid()) + ".txt";
    for (const Case& k : cases) {
        S t;
        ASSERT_EQ(cam_open_spy_file(t.s, path.c_str()), 0);
        ASSERT_EQ(parse(t.s, reply({k.name}, k.elements)), 0) << k.name << ": " << t.log.all();
        std::ifstream in(path);
        const std::string spy((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        ASSERT_NE(spy.find("Server Xml Reply :(size="), std::string::npos) << k.name;
        for (const std::string& h : k.hidden)
            EXPECT_EQ(spy.find(h), std::string::npos) << k.name << ": " << h << " in\n" << spy;
        for (const std::string& w : k.shown)
            EXPECT_NE(spy.find(w), std::string::npos) << k.name << ": no " << w << " in\n" << spy;
        if (k.column.empty())
            continue;
        void* v = nullptr;
        ASSERT_EQ(cam_get_out_param(t.s, k.name.c_str(), &v), 0);
        CamParamType type;
        uint32_t n = 0;
        void** cells =
            cam_get_column_name(t.s, static_cast<CamArray*>(v), k.column.c_str(), &type, &n);
        ASSERT_NE(cells, nullptr) << k.name;
        ASSERT_EQ(n, 2u);
        EXPECT_STREQ(static_cast<char*>(cells[1]), k.cell.c_str());
    }
    unlink(path.c_str());
}

// A capacity value that the server sends as another type than a text is
// refused (36) without leaving behind a copy nobody receives under
// capacity bit 4; a text is the caller's, the one block left.
TEST(CamReply, CapacityOfAnotherTypeLeavesNothing)
{
    CamGlobalInit();
    struct Case {
        std::string element;
        CamRetCode rc;
    };
    const std::vector<Case> cases = {
        {"<CAPACITY xsi:type=\"xsd:int\">3</CAPACITY>", ZEL_CAM_RC_ERR_PARAM_TYPE},
        {"<CAPACITY xsi:type=\"xsd:long\">6000000000</CAPACITY>", ZEL_CAM_RC_ERR_PARAM_TYPE},
        {"<CAPACITY xsi:type=\"xsd:float\">1.5</CAPACITY>", ZEL_CAM_RC_ERR_PARAM_TYPE},
        {tab_table("CAPACITY", {"A"}, {"xsd:int"}, {"1"}, "1"), ZEL_CAM_RC_ERR_PARAM_TYPE},
        {"<CAPACITY xsi:type=\"xsd:string\">10G</CAPACITY>", ZEL_CAM_RC_OK},
    };
    for (uint32_t flags : {4u, 6u}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(k.element + ", flags " + std::to_string(flags));
            Arena::sweep();
            const std::string text = reply({"CAPACITY"}, k.element);
            CAMModuleContext* c = arena_module(flags, text, true);
            ASSERT_NE(c, nullptr);
            char* value = nullptr;
            EXPECT_EQ(CAMGetRegexCapacityValue(c, 4, 5, "1", "k", "v.*", &value), k.rc);
            CamCloseModule(&c);
            if (k.rc == ZEL_CAM_RC_OK) {
                ASSERT_STREQ(value, "10G");
                EXPECT_EQ(Arena::live().count(value), 1u);
                Arena::f(value);
            } else {
                EXPECT_EQ(value, nullptr);
            }
            EXPECT_EQ(Arena::sweep(), 0u) << "blocks nobody received";
        }
    }
}

// Commands that read a text out parameter the caller did not ask for (a
// null output) give it back: under capacity bit 4 it is a block of the
// caller's that nobody would receive.
TEST(CamReply, TextsNobodyAskedForAreGivenBack)
{
    CamGlobalInit();
    struct Case {
        const char* what;
        std::string reply;
        std::function<CamRetCode(CAMModuleContext*)> call;
    };
    const std::vector<Case> cases = {
        {"path by object node",
         reply({"O_PATH", "A_NODE"}, "<O_PATH xsi:type=\"xsd:string\">/a/b</O_PATH>"
                                     "<A_NODE xsi:type=\"xsd:long\">9</A_NODE>"),
         [](CAMModuleContext* c) { return CAMGetPathByONode(c, 7, nullptr, nullptr); }},
        {"path of another type",
         reply({"O_PATH", "A_NODE"}, "<O_PATH xsi:type=\"xsd:int\">12</O_PATH>"
                                     "<A_NODE xsi:type=\"xsd:long\">9</A_NODE>"),
         [](CAMModuleContext* c) { return CAMGetPathByONode(c, 7, nullptr, nullptr); }},
        {"servers info",
         reply({"db_default"}, "<db_default xsi:type=\"xsd:string\">main</db_default>"),
         [](CAMModuleContext* c) { return CAMGetServersInfo(c, 0, nullptr, nullptr, nullptr); }},
    };
    for (uint32_t flags : {4u, 6u}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.what) + ", flags " + std::to_string(flags));
            Arena::sweep();
            CAMModuleContext* c = arena_module(flags, k.reply, true);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(k.call(c), ZEL_CAM_RC_OK);
            CamCloseModule(&c);
            EXPECT_EQ(Arena::sweep(), 0u) << "blocks nobody received";
        }
    }
}

namespace {

// A reply with scalars of each type and one table in each form, lines
// long enough for the table parts to fill several pieces of the pool.
struct BigReply {
#if defined(__SANITIZE_ADDRESS__)
    static constexpr int kLines = 400;
#else
    static constexpr int kLines = 3000;
#endif
    std::string text;
    static std::string name_of(int l) { return "name " + std::to_string(l) + " &amp; co"; }
    static int64_t size_of(int l) { return 5000000000LL + l; }
    BigReply()
    {
        std::string ids, names, sizes;
        std::vector<std::vector<std::string>> cells(3);
        for (int l = 0; l < kLines; ++l) {
            const char* sep = l ? "\t" : "";
            ids += sep + std::to_string(l * 3);
            names += sep + (l % 7 == 3 ? std::string("\n") : name_of(l));
            sizes += sep + std::to_string(size_of(l));
            cells[0].push_back(std::to_string(-l));
            cells[1].push_back(l % 5 == 0 ? "" : "t" + std::to_string(l));
            cells[2].push_back(std::to_string(l) + ".5");
        }
        text = reply({"i", "s", "T", "U", "l"},
                     "<i xsi:type=\"xsd:int\">42</i><s xsi:type=\"xsd:string\">scalar</s>" +
                         tab_table("T", {"id", "name", "size"}, {"xsd:int", "xsd:string", "xsd:long"},
                                   {ids, names, sizes}, std::to_string(kLines)) +
                         item_table("U", {"n", "t", "f"}, {"xsd:int", "xsd:string", "xsd:float"},
                                    cells) +
                         "<l xsi:type=\"xsd:long\">-7</l>");
    }
    // Every cell as sent; false at the first that differs.
    static bool check(CamSession* s, std::string* why)
    {
        void* v = nullptr;
        if (cam_get_out_param(s, "T", &v) != 0 || v == nullptr)
            return *why = "no T", false;
        auto* t = static_cast<CamArray*>(v);
        if (t->nbColumns != 3 || t->nbLines != (uint32_t)kLines)
            return *why = "T's shape", false;
        for (int l = 0; l < kLines; ++l) {
            if (*static_cast<int32_t*>(t->columns[0].elements[l]) != l * 3)
                return *why = "T id " + std::to_string(l), false;
            const char* n = static_cast<const char*>(t->columns[1].elements[l]);
            std::string want = l % 7 == 3 ? "\n" : "name " + std::to_string(l) + " & co";
            if (n == nullptr || want != n)
                return *why = "T name " + std::to_string(l), false;
            if (*static_cast<int64_t*>(t->columns[2].elements[l]) != size_of(l))
                return *why = "T size " + std::to_string(l), false;
        }
        if (cam_get_out_param(s, "U", &v) != 0 || v == nullptr)
            return *why = "no U", false;
        t = static_cast<CamArray*>(v);
        if (t->nbColumns != 3 || t->nbLines != (uint32_t)kLines)
            return *why = "U's shape", false;
        for (int l = 0; l < kLines; ++l) {
            if (*static_cast<int32_t*>(t->columns[0].elements[l]) != -l)
                return *why = "U n " + std::to_string(l), false;
            const char* x = static_cast<const char*>(t->columns[1].elements[l]);
            if (x == nullptr || std::string(x) != (l % 5 == 0 ? "" : "t" + std::to_string(l)))
                return *why = "U t " + std::to_string(l), false;
            if (*static_cast<double*>(t->columns[2].elements[l]) != l + 0.5)
                return *why = "U f " + std::to_string(l), false;
        }
        return cam_get_out_param_int(s, "i") == 42 && cam_get_out_param_long(s, "l") == -7;
    }
};

} // namespace

// The parts of a reply table (its columns, names, cell arrays, cells and
// their texts) lie in the per-request pool; the table itself and the
// scalars are blocks of their own, which a caller may take over or free.
// The one-block frees leave a table's parts alone, and everything goes
// with the next request.
TEST(CamReply, TablePartsLieInThePool)
{
    BigReply big;
    S t;
    ASSERT_EQ(parse(t.s, big.text), 0) << t.log.all();
    std::string why;
    ASSERT_TRUE(BigReply::check(t.s, &why)) << why;
    for (const char* name : {"T", "U"}) {
        void* v = nullptr;
        ASSERT_EQ(cam_get_out_param(t.s, name, &v), 0);
        auto* tab = static_cast<CamArray*>(v);
        EXPECT_TRUE(in_table(t.s->perRequest, tab)) << name;
        EXPECT_TRUE(cam_pool_holds(t.s, tab->columns)) << name;
        for (uint32_t c = 0; c < tab->nbColumns; ++c) {
            const CamArrayColumn& col = tab->columns[c];
            EXPECT_TRUE(cam_pool_holds(t.s, col.name) && cam_pool_holds(t.s, col.typeName));
            EXPECT_TRUE(cam_pool_holds(t.s, col.elements));
            for (uint32_t l = 0; l < col.nbElements; l += 97) {
                EXPECT_TRUE(cam_pool_holds(t.s, col.elements[l])) << name << c << " " << l;
                EXPECT_FALSE(in_table(t.s->perRequest, col.elements[l]));
            }
        }
        // A caller freeing or taking over a cell changes nothing.
        void* cell = tab->columns[1].elements[1];
        cam_mem_free_request(t.s, cell);
        cam_mem_unmanageOutVal(t.s, cell);
        camMemFreeFromClient(t.s, cell);
    }
    ASSERT_TRUE(BigReply::check(t.s, &why)) << why;
    void* i = nullptr;
    ASSERT_EQ(cam_get_out_param(t.s, "i", &i), 0);
    EXPECT_TRUE(in_table(t.s->perRequest, i));
    // Taken over alone, a scalar outlives the release.
    cam_mem_unmanageOutVal(t.s, i);
    EXPECT_FALSE(in_table(t.s->perRequest, i));
    ASSERT_EQ(parse(t.s, reply({"s"}, "<s xsi:type=\"xsd:string\">again</s>")), 0);
    EXPECT_EQ(*static_cast<int32_t*>(i), 42);
    camMemFreeFromClient(t.s, i);
}

// The session's allocator failing at each of its calls in turn while that
// reply is parsed: 2 and "Insufficient memory", or the "_" list unread (no
// out parameters, 0), or the reply read whole; nothing is left once the
// session is closed.
TEST(CamReply, FailingAllocatorAtEveryCall)
{
    BigReply big;
    long n = 1;
    for (;; ++n) {
        FailingAlloc::reset(0);
        CamSession* s = cam_init_with(FailingAlloc::m, FailingAlloc::r, FailingAlloc::f);
        ASSERT_NE(s, nullptr);
        LogSink log;
        log.attach(s, 100);
        FailingAlloc::failAt = FailingAlloc::calls + n;
        CamRetCode rc;
        if (cam_reply_write_cb((void*)big.text.data(), 1, big.text.size(), s) == big.text.size())
            rc = cam_parse_reply(s);
        else
            rc = (CamRetCode)s->lastRetCode;
        bool failed = FailingAlloc::calls >= FailingAlloc::failAt;
        FailingAlloc::failAt = 0;
        if (!failed) {
            EXPECT_EQ(rc, 0);
            std::string why;
            EXPECT_TRUE(BigReply::check(s, &why)) << why;
        } else if (rc == ZEL_CAM_RC_ERR_MEM) {
            EXPECT_TRUE(log.has("Insufficient memory")) << n << " " << log.all();
        } else {
            EXPECT_EQ(rc, 0) << n;
            EXPECT_EQ(cam_get_nb_out_param(s), 0) << n;
        }
        // Whatever was built before the failure can be read.
        if (rc == ZEL_CAM_RC_ERR_MEM)
            read_every_line(s);
        cam_uninit(s);
        EXPECT_EQ(FailingAlloc::live, 0) << "leak at n=" << n;
        if (!failed)
            break;
    }
    EXPECT_GT(n, 10);
}

// A reply in a declared encoding other than UTF-8 is parsed where it lies
// in the reply buffer and decoded: texts come back in UTF-8, over more
// bytes than the parser reads at once.
TEST(CamReply, DeclaredEncodingIsDecoded)
{
    const int lines = 3000;
    std::string cells;
    for (int l = 0; l < lines; ++l)
        cells += (l ? "\t" : "") + std::string("caf\xe9 ") + std::to_string(l);
    std::string latin = reply({"s", "T"}, "<s xsi:type=\"xsd:string\">\xf1u\xf1o</s>" +
                                              tab_table("T", {"c"}, {"xsd:string"}, {cells},
                                                        std::to_string(lines)));
    const std::string decl = "encoding=\"UTF-8\"";
    latin.replace(latin.find(decl), decl.size(), "encoding=\"ISO-8859-1\"");
    S t;
    ASSERT_EQ(parse(t.s, latin), 0) << t.log.all();
    char* s = cam_get_out_param_string(t.s, "s");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "\xc3\xb1u\xc3\xb1o");
    void* v = nullptr;
    ASSERT_EQ(cam_get_out_param(t.s, "T", &v), 0);
    auto* tab = static_cast<CamArray*>(v);
    ASSERT_EQ(tab->nbLines, (uint32_t)lines);
    for (int l = 0; l < lines; l += 299)
        EXPECT_EQ(std::string(static_cast<char*>(tab->columns[0].elements[l])),
                  "caf\xc3\xa9 " + std::to_string(l));
}

// The fields of a TAB text, counted eight bytes at a time: TABs at either
// end, side by side, at every place of a word, and bytes that differ from
// a TAB in one bit (0x08, 0x0b, 0x89) that must not count.
TEST(CamReply, TabFieldsCounted)
{
    EXPECT_EQ(cam_count_tab_fields(nullptr), 1);
    std::vector<std::string> texts = {"", "\t", "\t\t", "a", "a\tb", "\tab\t", "\x08\x0b\x89\t\x08"};
    for (size_t len = 1; len < 40; ++len)
        for (size_t at = 0; at < len; at += 3) {
            std::string t(len, 'x');
            t[at] = '\t';
            if (at + 1 < len)
                t[at + 1] = (char)(0x09 ^ (1u << (at % 8)));
            texts.push_back(t);
        }
    std::string mixed;
    for (int i = 0; i < 1000; ++i)
        mixed += i % 7 ? std::string(1, (char)(i % 256 ? i % 256 : 1)) : "\t";
    texts.push_back(mixed);
    for (const auto& t : texts)
        EXPECT_EQ(cam_count_tab_fields(t.c_str()), 1 + std::count(t.begin(), t.end(), '\t'))
            << ::testing::PrintToString(t);
}

// Number cells of a TAB-form column read as the same texts do one per item
// and as CamOsAtoi / CamOsAtoi64 read them: signs, spaces, digits followed
// by other bytes, runs of every length around 8, 16 and 18 digits, values
// past 64 bits, the empty text and the null cell; each text in turn is the
// column's last, whose bytes end the column's text.
TEST(CamReply, TabColumnNumbersReadAsTheirTexts)
{
    const std::vector<std::string> fields = {
        "0", "7", "-0", "-", "+5", " 12", "12 ", "12x", "x12", "", "\n", "\n5", "5\n", "1e3",
        "0x10", "99999999", "100000000", "123456789", "-12345678", "1234567890123456",
        "-1234567890123456", "12345678901234567", "123456789012345678",
        "1234567890123456789", "99999999999999999999", "9223372036854775807",
        "-9223372036854775808", "00000000000000000001", "4294967296", "2147483648",
        "-2147483649", "7000000200", "0000000012", "--5", "1 2", "-1234567890123456x",
        "123456781234567\n", "12345678-", "-00000000", "9999999999999999", "1234567\r"};
    const size_t n = fields.size();
    std::vector<std::string> cols, types, texts;
    std::vector<std::vector<std::string>> cells;
    for (size_t r = 0; r < n; ++r)
        for (const char* type : {"xsd:long", "xsd:int", "xsd:boolean"}) {
            std::vector<std::string> column;
            std::string text;
            for (size_t k = 0; k < n; ++k) {
                column.push_back(fields[(r + k) % n]);
                text += (k ? "\t" : "") + column.back();
            }
            cols.push_back("c" + std::to_string(cols.size()));
            types.push_back(type);
            texts.push_back(text);
            cells.push_back(column);
        }
    const std::string lines = std::to_string(n);
    for (bool tabForm : {true, false}) {
        S t;
        const std::string table = tabForm ? tab_table("T", cols, types, texts, lines)
                                          : item_table("T", cols, types, cells);
        ASSERT_EQ(parse(t.s, reply({"T"}, table)), 0) << t.log.all();
        void* v = nullptr;
        ASSERT_EQ(cam_get_out_param(t.s, "T", &v), 0);
        auto* tab = static_cast<CamArray*>(v);
        ASSERT_EQ(cam_get_array_nb_column(t.s, tab), (uint32_t)cols.size());
        for (size_t c = 0; c < cols.size(); ++c) {
            CamParamType type;
            uint32_t count = 0;
            char* name = nullptr;
            void** got = cam_get_column_num(t.s, tab, (int32_t)c, &name, &type, &count);
            ASSERT_NE(got, nullptr);
            ASSERT_EQ(count, n);
            for (size_t k = 0; k < n; ++k) {
                const std::string& f = cells[c][k];
                const bool null = f == "\n";
                SCOPED_TRACE((tabForm ? "TAB form, " : "item form, ") + types[c] + " " +
                             ::testing::PrintToString(f));
                ASSERT_NE(got[k], nullptr);
                if (types[c] == "xsd:long")
                    EXPECT_EQ(*static_cast<int64_t*>(got[k]),
                              null ? CAM_UNSET_LONG : CamOsAtoi64(f.c_str()));
                else
                    EXPECT_EQ(*static_cast<int32_t*>(got[k]),
                              null ? (types[c] == "xsd:int" ? CAM_UNSET_INT : CAM_UNSET_BOOL)
                                   : CamOsAtoi(f.c_str()));
            }
        }
    }
}

// A boolean out parameter or cell reads XML Schema's forms ("1" and
// "true", "0" and "false", with blanks around them). Any other text keeps
// what it gave before: an out parameter without value (the unset boolean
// once read, and the "type not supported" line), a cell the number it
// starts with; the null cell is unset. Cells in the TAB form (the fast
// integer split, a word cut at its TAB, the text's last field) and as items.
TEST(CamReply, BooleansReadInTheirXmlSchemaForms)
{
    const int32_t U = CAM_UNSET_BOOL;
    struct Row {
        const char* text;
        int32_t out;  // the out parameter, read as a boolean
        int32_t cell; // the cell
    };
    const std::vector<Row> rows = {
        {"1", 1, 1}, {"0", 0, 0}, {"true", 1, 1}, {"false", 0, 0}, {" true ", 1, 1},
        {"\r\n false\n", 0, 0}, {"\t1\t", 1, 1}, {"  0", 0, 0}, {"TRUE", U, 0}, {"False", U, 0},
        {"yes", U, 0}, {"t", U, 0}, {"truex", U, 0}, {"true false", U, 0}, {"2", U, 2},
        {"-1", U, -1}, {"01", U, 1}, {"+1", U, 1}, {"1.0", U, 1}, {"1 1", U, 1}, {"", U, 0},
        {"  ", U, 0}, {"\n", U, U}, {"\nfalse", 0, 0},
    };
    std::vector<std::string> names, tabFields;
    std::vector<int32_t> tabWant;
    std::vector<std::string> items;
    std::string outs;
    for (size_t k = 0; k < rows.size(); ++k) {
        const std::string text = rows[k].text;
        names.push_back("b" + std::to_string(k));
        outs += "<" + names.back() + " xsi:type=\"xsd:boolean\">" + text + "</" + names.back() + ">";
        items.push_back(text);
        if (text.find('\t') == std::string::npos) {
            tabFields.push_back(text);
            tabWant.push_back(rows[k].cell);
        }
    }
    std::string tabText;
    for (size_t k = 0; k < tabFields.size(); ++k)
        tabText += (k ? "\t" : "") + tabFields[k];
    names.push_back("TAB");
    names.push_back("ITEMS");
    S t;
    ASSERT_EQ(parse(t.s, reply(names, outs +
                                          tab_table("TAB", {"b"}, {"xsd:boolean"}, {tabText},
                                                    std::to_string(tabFields.size())) +
                                          item_table("ITEMS", {"b"}, {"xsd:boolean"}, {items}))),
              0)
        << t.log.all();
    for (size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE(::testing::PrintToString(std::string(rows[k].text)));
        const CamOutParam* p = &t.s->outParams[k];
        EXPECT_EQ(p->type, CAM_TYPE_BOOLEAN);
        EXPECT_EQ(p->value == nullptr, rows[k].out == U);
        int32_t got = 7;
        void* into = &got;
        EXPECT_EQ(cam_get_out_param_asGivenType(t.s, names[k].c_str(), CAM_TYPE_BOOLEAN, &into), 0);
        EXPECT_EQ(got, rows[k].out);
    }
    EXPECT_TRUE(t.log.has("type not supported"));
    // Read as other types, as the conversions read a boolean.
    EXPECT_EQ(cam_get_out_param_int(t.s, "b2"), 1);
    EXPECT_STREQ(cam_get_out_param_string(t.s, "b3"), "0");
    EXPECT_EQ(cam_get_out_param_long(t.s, "b8"), CAM_UNSET_LONG);
    for (const char* table : {"TAB", "ITEMS"}) {
        const bool tab = strcmp(table, "TAB") == 0;
        void* v = nullptr;
        ASSERT_EQ(cam_get_out_param(t.s, table, &v), 0);
        CamParamType type;
        uint32_t count = 0;
        void** cells = cam_get_column_name(t.s, static_cast<CamArray*>(v), "b", &type, &count);
        ASSERT_NE(cells, nullptr);
        EXPECT_EQ(type, CAM_TYPE_BOOLEAN);
        ASSERT_EQ(count, tab ? tabFields.size() : rows.size());
        for (size_t k = 0; k < count; ++k) {
            SCOPED_TRACE(std::string(table) + " " +
                         ::testing::PrintToString(tab ? tabFields[k] : items[k]));
            ASSERT_NE(cells[k], nullptr);
            EXPECT_EQ(*static_cast<int32_t*>(cells[k]), tab ? tabWant[k] : rows[k].cell);
        }
    }
}

// The session keeps one parser from reply to reply. Whatever the reply
// before was (good, cut short, with a document type, full of names, a short
// text kept inside its node), the next one reads as it would alone; a
// parser whose dictionary a reply filled with names is not kept.
TEST(CamReply, KeptParserReadsEachReplyAlone)
{
    S t;
    const std::string els = "<i xsi:type=\"xsd:int\">-12</i><s xsi:type=\"xsd:string\">a&amp;b</s>"
                            "<w xsi:type=\"xsd:string\">a text longer than a node's own room</w>" +
                            tab_table("T", {"a", "b"}, {"xsd:int", "xsd:string"}, {"1\t2", "x\ty"}, "2");
    const std::string good = reply({"i", "s", "w", "T"}, els);
    auto check = [&](const std::string& after) {
        ASSERT_EQ(parse(t.s, good), 0) << after;
        EXPECT_NE(t.s->replyParser, nullptr) << after;
        EXPECT_EQ(cam_get_out_param_int(t.s, "i"), -12) << after;
        EXPECT_STREQ(cam_get_out_param_string(t.s, "s"), "a&b") << after;
        EXPECT_STREQ(cam_get_out_param_string(t.s, "w"), "a text longer than a node's own room")
            << after;
        void* out = nullptr;
        ASSERT_EQ(cam_get_out_param(t.s, "T", &out), 0) << after;
        auto* v = static_cast<CamArray*>(out);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->nbColumns, 2u) << after;
        ASSERT_EQ(v->columns[0].nbElements, 2u) << after;
        EXPECT_EQ(*static_cast<int32_t*>(v->columns[0].elements[1]), 2) << after;
        EXPECT_STREQ(static_cast<char*>(v->columns[1].elements[0]), "x") << after;
        cam_mem_release_request(t.s);
    };
    check("first reply");
    check("the same reply");
    EXPECT_EQ(parse(t.s, good.substr(0, good.size() / 2)), ZEL_CAM_RC_ERR_SERVER_RESPONSE);
    check("a reply cut short");
    std::string dtd = good;
    dtd.insert(dtd.find("<soap:Envelope"), "<!DOCTYPE x [<!ENTITY e \"v\">]>");
    EXPECT_EQ(parse(t.s, dtd), ZEL_CAM_RC_ERR_SERVER_RESPONSE);
    check("a reply with a document type");
    std::string names;
    for (int i = 0; i < 10000; ++i)
        names += "<n" + std::to_string(i) + "/>";
    EXPECT_EQ(parse(t.s, reply({"i"}, "<i xsi:type=\"xsd:int\">3</i>" + names)), 0);
    EXPECT_EQ(cam_get_out_param_int(t.s, "i"), 3);
    EXPECT_EQ(t.s->replyParser, nullptr) << "a dictionary of 10,000 names is not kept";
    cam_mem_release_request(t.s);
    check("a reply of 10,000 names");
}

// Element texts as the parser hands them over in pieces: a long text with
// references inside it reads whole, the text before a comment or after a
// CDATA section stays the element's own as the tree gives it, and a
// column of numbers far longer than one piece splits into all its cells.
// The session keeps the texts' buffer from one reply to the next: a
// shorter reply after a long one shows nothing of it.
TEST(CamReply, ElementTextsInPieces)
{
    S t;
    std::string longText(100000, 'x');
    longText.replace(50000, 1, "&amp;&#65;&lt;");
    std::string expected(100000, 'x');
    expected.replace(50000, 1, "&A<");
    std::string numbers;
    for (int i = 0; i < 20000; ++i)
        numbers += (i ? "\t" : "") + std::to_string(1000000007LL * i);
    const std::string els =
        "<l xsi:type=\"xsd:string\">" + longText + "</l>" +
        "<m xsi:type=\"xsd:string\">ab<!--c-->cd</m>"
        "<c xsi:type=\"xsd:string\"><![CDATA[x<y]]>z</c>"
        "<k xsi:type=\"xsd:string\">a<b>inner</b>tail</k>"
        "<w xsi:type=\"xsd:string\">\n  </w>" +
        tab_table("T", {"n"}, {"xsd:long"}, {numbers}, "20000");
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(parse(t.s, reply({"l", "m", "c", "k", "w", "T"}, els)), 0) << round;
        const char* l = cam_get_out_param_string(t.s, "l");
        ASSERT_NE(l, nullptr);
        EXPECT_TRUE(l == expected) << strlen(l);
        EXPECT_STREQ(cam_get_out_param_string(t.s, "m"), "ab");
        EXPECT_STREQ(cam_get_out_param_string(t.s, "c"), "x<y");
        EXPECT_STREQ(cam_get_out_param_string(t.s, "k"), "a");
        EXPECT_STREQ(cam_get_out_param_string(t.s, "w"), "\n  ");
        void* out = nullptr;
        ASSERT_EQ(cam_get_out_param(t.s, "T", &out), 0);
        auto* v = static_cast<CamArray*>(out);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->nbColumns, 1u);
        ASSERT_EQ(v->columns[0].nbElements, 20000u);
        for (uint32_t i : {0u, 1u, 7777u, 19999u})
            EXPECT_EQ(*static_cast<int64_t*>(v->columns[0].elements[i]), 1000000007LL * i) << i;
        cam_mem_release_request(t.s);
    }
    ASSERT_EQ(parse(t.s, reply({"s"}, "<s xsi:type=\"xsd:string\">short</s>")), 0);
    EXPECT_STREQ(cam_get_out_param_string(t.s, "s"), "short");
    cam_mem_release_request(t.s);
}

namespace {

// Python's DOM (expat underneath) on a document: for each element asked
// for, the text of its first child as node_text gives it (the text or
// CDATA section's data; "" when the first child is something else;
// "<null>" without children), then its xsi:type attribute, a hex line
// each; "REFUSED" when it is not well-formed.
std::vector<std::string> dom_texts(const std::string& doc, const std::vector<std::string>& names)
{
    char path[] = "/tmp/cam-reply-refs.XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, doc.data(), doc.size()), (ssize_t)doc.size());
    close(fd);
    std::string cmd = std::string("python3 -c '\n"
                                  "import sys, xml.dom.minidom as m\n"
                                  "try:\n"
                                  "    d = m.parse(sys.argv[1])\n"
                                  "except Exception:\n"
                                  "    print(\"REFUSED\"); sys.exit(0)\n"
                                  "for n in sys.argv[2:]:\n"
                                  "    e = d.getElementsByTagName(n)[0]\n"
                                  "    c = e.firstChild\n"
                                  "    if c is None: print(\"<null>\")\n"
                                  "    elif c.nodeType in (3, 4): print(c.data.encode().hex())\n"
                                  "    else: print(\"\")\n"
                                  "    print(e.getAttribute(\"xsi:type\").encode().hex())\n"
                                  "' ") + path;
    for (auto& n : names)
        cmd += " " + n;
    std::vector<std::string> out;
    FILE* p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    char* line = nullptr;
    size_t cap = 0;
    while (p != nullptr && getline(&line, &cap, p) > 0) {
        std::string l(line);
        if (!l.empty() && l.back() == '\n')
            l.pop_back();
        if (l == "REFUSED" || l == "<null>") {
            out.push_back(l);
            continue;
        }
        std::string bytes;
        for (size_t i = 0; i + 1 < l.size(); i += 2)
            bytes += (char)std::stoi(l.substr(i, 2), nullptr, 16);
        out.push_back(bytes);
    }
    free(line);
    if (p != nullptr) {
        EXPECT_EQ(pclose(p), 0);
    }
    unlink(path);
    return out;
}

} // namespace

// The references of element texts, which the parse replaces before the
// parser sees them (each by a byte the reply holds nowhere), against
// Python's DOM on the same bytes: every predefined entity, references
// side by side and at both ends of a text, character references that give
// the bytes that would stand in for them, replies that already hold those
// bytes (every one of them: nothing is replaced), references inside
// attribute values (the out parameter's type), comments, CDATA sections
// and processing instructions (left as written), markup characters in
// attribute values, empty elements, a text of many parser pieces, a
// TAB column, another declared encoding, and malformed references, which
// both refuse.
TEST(CamReply, ReferencesInTextsAgainstPythonDom)
{
    std::string many;
    for (int i = 0; i < 5000; ++i)
        many += "ab&amp;c&lt;";
    const std::string stands = "~^`|{}\\@$*+(),";
    struct Case {
        const char* what;
        std::string elements; // the out parameters e1 (and e2), string typed
        std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    };
    auto el = [](const std::string& name, const std::string& content, const std::string& attrs = "") {
        return "<" + name + " xsi:type=\"xsd:string\"" + attrs + ">" + content + "</" + name + ">";
    };
    const std::vector<Case> cases = {
        {"one reference", el("e1", "a&amp;b") + el("e2", "x")},
        {"each predefined entity", el("e1", "&lt;&gt;&amp;&quot;&apos;") + el("e2", "&apos;q&quot;")},
        {"side by side, at both ends", el("e1", "&amp;&amp;&amp;") + el("e2", "&amp;x&lt;")},
        {"character references giving stand-ins",
         el("e1", "&#126;&amp;&#x5E;&#x5e;&#96;") + el("e2", "&#124;&lt;&#x7B;&#0000123;")},
        {"stand-ins held in the reply", el("e1", "~^`&amp;|") + el("e2", "{&lt;}")},
        {"every stand-in held", el("e1", stands + "&amp;") + el("e2", "&lt;&gt;")},
        {"references in attribute values",
         "<e1 note=\"&amp;&lt;~\" xsi:type=\"xsd:&quot;string\">t&amp;</e1>"
         "<e2 xsi:type='xsd:string&amp;&apos;'>v&amp;</e2>"},
        {"comments, CDATA and processing instructions",
         el("e1", "a&amp;<!-- &amp; > <x> -->b&amp;") + el("e2", "<![CDATA[&amp;<y>]]>&amp;z") +
             "<e3><?pi &amp; ?>&amp;</e3>"},
        {"markup characters in attribute values",
         "<e1 a=\"x>&amp;'/\" xsi:type='xsd:string>\"&lt;/'>&amp;1</e1>" +
             el("e2", "<i a=\"/\"/>&amp;<i/>") + "<e3 a=\">\"/><e4>&amp;</e4>"},
        {"first child an element", el("e1", "<b>&amp;</b>&amp;") + el("e2", "&amp;<b/>&amp;")},
        {"many parser pieces", el("e1", many) + el("e2", many + "&amp;")},
        {"white space and line ends", el("e1", "\r\n&amp;\r\n") + el("e2", " &amp; ")},
        {"another encoding", el("e1", "caf\xe9 &amp; ~") + el("e2", "\xe0&lt;"),
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"},
        {"encoding named in lower case", el("e1", "a&amp;b") + el("e2", "&lt;"),
         "<?xml version='1.0' encoding = 'utf-8' ?>\n"},
        {"reference without its semicolon", el("e1", "a&amp b") + el("e2", "x")},
        {"unknown entity", el("e1", "a&ampx;") + el("e2", "x")},
        {"reference after the root", el("e1", "a") + el("e2", "b")},
    };
    for (const Case& c : cases) {
        S t;
        std::string doc = reply({"e1", "e2"}, c.elements);
        doc.replace(0, doc.find('\n') + 1, c.decl);
        if (std::string(c.what) == "reference after the root")
            doc += "&amp;";
        const std::vector<std::string> dom = dom_texts(doc, {"e1", "e2"});
        ASSERT_FALSE(dom.empty()) << c.what;
        // The malformed ones, and only they, are refused by the oracle.
        const std::string what = c.what;
        EXPECT_EQ(dom[0] == "REFUSED", what == "reference without its semicolon" ||
                                           what == "unknown entity" || what == "reference after the root")
            << c.what;
        const CamRetCode rc = parse(t.s, doc);
        if (dom[0] == "REFUSED") {
            EXPECT_NE(rc, ZEL_CAM_RC_OK) << c.what;
            cam_mem_release_request(t.s);
            continue;
        }
        ASSERT_EQ(rc, ZEL_CAM_RC_OK) << c.what;
        ASSERT_EQ(dom.size(), 4u) << c.what;
        for (int i = 0; i < 2; ++i) {
            const std::string name = "e" + std::to_string(i + 1);
            int32_t at = 0;
            const CamOutParam* p = cam_find_out_param(t.s, name.c_str(), &at);
            ASSERT_NE(p, nullptr) << c.what << " " << name;
            EXPECT_EQ(std::string(p->typeName), dom[2 * i + 1]) << c.what << " " << name;
            const char* got = cam_get_out_param_string(t.s, name.c_str());
            ASSERT_NE(got, nullptr) << c.what << " " << name;
            EXPECT_EQ(std::string(got), dom[2 * i]) << c.what << " " << name;
        }
        cam_mem_release_request(t.s);
    }
}

// References in the cells of a TAB column: each cell as Python splits the
// element text its DOM gives.
TEST(CamReply, ReferencesInTabCells)
{
    const std::string text = "a&amp;\t&lt;b&gt;\t\t&amp;&amp;\t&#126;~\t&quot;&apos;";
    const std::string doc =
        reply({"T"}, tab_table("T", {"s"}, {"xsd:string"}, {text}, "6"));
    const std::vector<std::string> dom = dom_texts(doc, {"T_0_"});
    ASSERT_EQ(dom.size(), 2u);
    std::vector<std::string> cells;
    size_t from = 0;
    for (size_t tab; (tab = dom[0].find('\t', from)) != std::string::npos; from = tab + 1)
        cells.push_back(dom[0].substr(from, tab - from));
    cells.push_back(dom[0].substr(from));
    ASSERT_EQ(cells.size(), 6u);
    S t;
    ASSERT_EQ(parse(t.s, doc), 0);
    void* out = nullptr;
    ASSERT_EQ(cam_get_out_param(t.s, "T", &out), 0);
    auto* v = static_cast<CamArray*>(out);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->columns[0].nbElements, cells.size());
    for (size_t i = 0; i < cells.size(); ++i)
        EXPECT_STREQ(static_cast<const char*>(v->columns[0].elements[i]), cells[i].c_str()) << i;
    cam_mem_release_request(t.s);
}
