// Reply parsing: the reply buffer, the return code, the "_" list of out
// parameters, their values, and the reply tables in both wire forms.
//
// Everything a reply asks for is sized from what the reply holds: counts
// written in it (arrayType, the line count) never size an allocation
// beyond the items or cells that are present.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <libxml/parser.h>
#include <libxml/dict.h>
#include <libxml/SAX2.h>

#include "cam_internal.h"
#include "zel/zel_decimal.h"

// First element of each local name under the reply's Body, in document
// order: the answers of cam_find_element without a walk per look-up.
struct CamReplyIndex {
    std::unordered_map<std::string_view, xmlNodePtr> first;
};

namespace {

constexpr int64_t kMaxCount = 0x7fffffff;

const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
bool is_element(xmlNodePtr n) { return n != nullptr && n->type == XML_ELEMENT_NODE; }
bool named(xmlNodePtr n, const char* name)
{
    return is_element(n) && strcmp(C(n->name), name) == 0;
}

// The text of an element: the content of its first child; an empty text
// when that child is not text; null when it has no child.
const char* node_text(xmlNodePtr n)
{
    if (n == nullptr || n->children == nullptr)
        return nullptr;
    xmlNodePtr c = n->children;
    if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content != nullptr)
        return C(c->content);
    return "";
}

// An attribute's value, matched by local name whatever its prefix.
const char* attr(xmlNodePtr n, const char* name)
{
    for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
        if (strcmp(C(a->name), name) != 0)
            continue;
        xmlNodePtr v = a->children;
        if (v == nullptr)
            return "";
        if (v->next == nullptr && v->type == XML_TEXT_NODE)
            return v->content ? C(v->content) : "";
        thread_local std::string joined;
        joined.clear();
        for (; v != nullptr; v = v->next)
            if (v->content != nullptr)
                joined += C(v->content);
        return joined.c_str();
    }
    return nullptr;
}

// An xsi:type naming the SOAP encoding's Array: "soapenc:Array", or the
// local name Array under any prefix the element binds to the encoding's
// namespace (SOAP::Lite writes "SOAP-ENC:Array").
bool is_encoding_array(xmlNodePtr n, const char* type)
{
    if (type == nullptr)
        return false;
    if (strcmp(type, "soapenc:Array") == 0)
        return true;
    const char* colon = strchr(type, ':');
    if (colon == nullptr || strcmp(colon + 1, "Array") != 0)
        return false;
    const std::string prefix(type, (size_t)(colon - type));
    xmlNsPtr ns = xmlSearchNs(n->doc, n, reinterpret_cast<const xmlChar*>(prefix.c_str()));
    return ns != nullptr && ns->href != nullptr &&
           strcmp(C(ns->href), "http://schemas.xmlsoap.org/soap/encoding/") == 0;
}

// The number after the first '[' of an arrayType: -1 when there is no
// '[', -2 when it is not a count (negative, or above 0x7fffffff).
int64_t bracket_count(const char* text)
{
    const char* b = text ? strchr(text, '[') : nullptr;
    if (b == nullptr)
        return -1;
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(b + 1, &end, 10);
    if (end == b + 1)
        return 0; // no digits: atoi's 0
    if (errno == ERANGE || v < 0 || v > kMaxCount)
        return -2;
    return v;
}

void* track_copy(CamSession* s, const void* v, size_t n, int32_t internal)
{
    void* out = cam_mem_alloc_request(s, n, internal);
    if (out != nullptr)
        memcpy(out, v, n);
    return out;
}

CamRetCode no_memory(CamSession* s)
{
    CAM_LOG(s, 1, CAM_LOG_ERROR, "Insufficient memory");
    return cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
}

void build_index(CamSession* s, xmlNodePtr body)
{
    auto* idx = new CamReplyIndex;
    // Iterative walk in document order.
    xmlNodePtr n = body->children;
    while (n != nullptr) {
        if (is_element(n))
            idx->first.emplace(std::string_view(C(n->name)), n);
        if (n->children != nullptr && is_element(n)) {
            n = n->children;
            continue;
        }
        while (n != nullptr && n->next == nullptr) {
            n = n->parent;
            if (n == body)
                n = nullptr;
        }
        if (n != nullptr)
            n = n->next;
    }
    s->replyIndex = idx;
}

void drop_index(CamSession* s)
{
    delete s->replyIndex;
    s->replyIndex = nullptr;
}

// The element of that name under the reply's Body.
xmlNodePtr find_in_body(CamSession* s, const char* name)
{
    if (s->replyIndex != nullptr) {
        auto it = s->replyIndex->first.find(std::string_view(name));
        return it == s->replyIndex->first.end() ? nullptr : it->second;
    }
    return static_cast<xmlNodePtr>(cam_find_element(s->replyBody, name));
}

// The first child of n named `name` (the item lists sit directly under
// their element in every reply form; deeper ones are reached by
// cam_find_element's walk).
xmlNodePtr first_item(xmlNodePtr n)
{
    for (xmlNodePtr c = n ? n->children : nullptr; c != nullptr; c = c->next)
        if (named(c, "item"))
            return c;
    return static_cast<xmlNodePtr>(cam_find_element(n, "item"));
}

xmlNodePtr next_item(xmlNodePtr n)
{
    for (n = n->next; n != nullptr; n = n->next)
        if (named(n, "item"))
            return n;
    return nullptr;
}

} // namespace

// ---- Element search and comparisons ------------------------------------

extern "C" ZEL_EXPORT void* cam_find_element(void* node, const char* name)
{
    auto* n = static_cast<xmlNodePtr>(node);
    if (n == nullptr || name == nullptr)
        return nullptr;
    // Children before following siblings, iteratively.
    xmlNodePtr c = n->children;
    while (c != nullptr) {
        if (named(c, name))
            return c;
        if (c->children != nullptr && is_element(c)) {
            c = c->children;
            continue;
        }
        while (c != nullptr && c->next == nullptr) {
            c = c->parent;
            if (c == n)
                c = nullptr;
        }
        if (c != nullptr)
            c = c->next;
    }
    return nullptr;
}

extern "C" ZEL_EXPORT int32_t cam_equal_double(const void* a, const void* b)
{
    return *static_cast<const double*>(a) == *static_cast<const double*>(b);
}
extern "C" ZEL_EXPORT int32_t cam_equal_int(const void* a, const void* b)
{
    return *static_cast<const int32_t*>(a) == *static_cast<const int32_t*>(b);
}
extern "C" ZEL_EXPORT int32_t cam_equal_long(const void* a, const void* b)
{
    return *static_cast<const int64_t*>(a) == *static_cast<const int64_t*>(b);
}
extern "C" ZEL_EXPORT int32_t cam_equal_string(const void* a, const void* b)
{
    return a != nullptr && b != nullptr &&
           strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0;
}

// ---- Look-up cache ------------------------------------------------------

namespace {

CamEqualFn equal_for(int32_t type)
{
    switch (type) {
    case CAM_TYPE_STRING: return cam_equal_string;
    case CAM_TYPE_DOUBLE: return cam_equal_double;
    case CAM_TYPE_LONG: return cam_equal_long;
    default: return cam_equal_int;
    }
}

int32_t probe(CamSession* s, const void* key, int32_t keyType, int32_t kind, int32_t* second)
{
    CamLookupCache* c = s->lookupCache;
    if (c != nullptr && c->key != nullptr && c->equal != nullptr && c->keyType == keyType &&
        (kind == 0 || c->kind == kind) && key != nullptr && c->equal(c->key, key)) {
        if (second != nullptr)
            *second = c->second;
        return c->first;
    }
    if (second != nullptr)
        *second = -1;
    return -1;
}

} // namespace

int32_t cam_lookup_probe(CamSession* s, const void* key, int32_t keyType, int32_t kind,
                         int32_t* second)
{
    s->lastRetCode = 0;
    return probe(s, key, keyType, kind, second);
}

void cam_lookup_record(CamSession* s, const void* key, int32_t keyType, int32_t kind,
                       int32_t first, int32_t second)
{
    // The entry and its key's buffer belong to the session: a look-up made
    // for every row of a list costs no allocation.
    ++s->lookupSerial;
    cam_clear_lookup_cache(s);
    size_t n = keyType == CAM_TYPE_STRING ? strlen(static_cast<const char*>(key)) + 1
               : (keyType == CAM_TYPE_DOUBLE || keyType == CAM_TYPE_LONG) ? 8
                                                                           : 4;
    if (n > s->lookupKeyCap) {
        const size_t cap = n < 64 ? 64 : n;
        auto* grown = static_cast<char*>(malloc(cap));
        if (grown == nullptr)
            return;
        free(s->lookupKey);
        s->lookupKey = grown;
        s->lookupKeyCap = cap;
    }
    memcpy(s->lookupKey, key, n);
    CamLookupCache* c = &s->lookupSlot;
    c->key = s->lookupKey;
    c->keyType = keyType;
    c->equal = equal_for(keyType);
    c->first = first;
    c->second = second;
    c->kind = kind;
    s->lookupCache = c;
}

extern "C" ZEL_EXPORT int32_t cam_lookup_cache_probe(CamSession* s, const void* key,
                                                     int32_t keyType, int32_t* second)
{
    CAM_CHECK_SESSION(s, -1);
    return cam_lookup_probe(s, key, keyType, 0, second);
}

extern "C" ZEL_EXPORT void cam_clear_lookup_cache(CamSession* s)
{
    CAM_CHECK_SESSION(s, );
    s->lookupCache = nullptr;
}

extern "C" ZEL_EXPORT CamOutParam* cam_find_out_param(CamSession* s, const char* name,
                                                      int32_t* start)
{
    CAM_CHECK_SESSION(s, nullptr);
    s->lastRetCode = 0;
    int32_t from = start ? *start : 0;
    if (s->outParams == nullptr || s->outParamCount <= 0 || from < 0 || from >= s->outParamCount ||
        name == nullptr)
        return nullptr;
    for (int32_t i = from; i < s->outParamCount; ++i) {
        const char* n = s->outParams[i].name;
        if (n != nullptr && strcmp(n, name) == 0) {
            if (start != nullptr)
                *start = i;
            return &s->outParams[i];
        }
    }
    return nullptr;
}

// ---- Reply buffer -------------------------------------------------------

namespace {

// A reply buffer of at most this size stays with the session, emptied,
// for the next reply: the same large block asked for and given back at
// every command would have the C runtime map and unmap it each time (a
// page fault per page touched). A larger one is given back after its
// reply was parsed.
constexpr size_t kKeptReply = size_t{4} << 20;
constexpr size_t kFirstReply = size_t{16} << 10;

} // namespace

extern "C" ZEL_EXPORT size_t cam_reply_write_cb(void* data, size_t size, size_t count, void* ud)
{
    auto* s = static_cast<CamSession*>(ud);
    if (s == nullptr)
        return 0;
    if (count != 0 && size > SIZE_MAX / count)
        return 0;
    size_t n = size * count;
    if (n == 0)
        return 0;
    size_t have = s->replyText ? (size_t)s->replyLength : 0;
    if (n > s->replyMax - have) {
        // Past the largest reply taken: the transfer ends here, and
        // nothing of the reply is parsed.
        CAM_LOG(s, 1, CAM_LOG_ERROR,
                "Server reply refused: %zu bytes received, more than the %zu bytes taken",
                n > SIZE_MAX - have ? SIZE_MAX : have + n, s->replyMax);
        return 0;
    }
    const size_t need = have + n + 1;
    if (need > s->replyCap) {
        // Grown by doubling: the chunks of one reply cost a few copies in
        // all, not one per chunk. Never past the largest reply and its NUL.
        size_t cap = s->replyCap > kFirstReply ? s->replyCap : kFirstReply;
        while (cap < need)
            cap *= 2;
        if (cap > s->replyMax + 1)
            cap = s->replyMax + 1;
        char* buf;
        if (have == 0) {
            // Nothing to keep: a fresh block, the old one given back.
            if (s->replyBuf != nullptr)
                s->freeCb(s->replyBuf);
            s->replyBuf = nullptr;
            s->replyCap = 0;
            buf = static_cast<char*>(s->mallocCb(cap));
        } else {
            buf = static_cast<char*>(s->reallocCb(s->replyBuf, cap));
        }
        if (buf == nullptr) {
            CAM_LOG(s, 1, CAM_LOG_ERROR, "Insufficient memory");
            s->lastRetCode = ZEL_CAM_RC_ERR_MEM;
            return 0;
        }
        s->replyBuf = buf;
        s->replyCap = cap;
    }
    char* buf = s->replyBuf;
    memcpy(buf + have, data, n);
    buf[have + n] = '\0';
    s->replyText = buf;
    s->replyLength = (int64_t)(have + n);
    s->lastRetCode = 0;
    return n;
}

void cam_forget_reply(CamSession* s)
{
    s->replyText = nullptr;
    s->replyLength = 0;
    if (s->replyCap > kKeptReply) {
        s->freeCb(s->replyBuf);
        s->replyBuf = nullptr;
        s->replyCap = 0;
    }
}

// ---- The "_" list -----------------------------------------------------------

extern "C" ZEL_EXPORT int32_t cam_parse_underscore_node(CamSession* s, void* element,
                                                        char*** names)
{
    CAM_CHECK_SESSION(s, -ZEL_CAM_RC_ERR_PERM);
    auto* node = static_cast<xmlNodePtr>(element);
    if (names != nullptr)
        *names = nullptr;
    if (node == nullptr) {
        CAM_LOG(s, 2, CAM_LOG_ERROR, "call to cam_parse_underscore_node with NULL node");
        s->lastRetCode = ZEL_CAM_RC_ERR_PARAM;
        return -ZEL_CAM_RC_ERR_PARAM;
    }
    const char* type = attr(node, "type");
    if (type == nullptr) {
        CAM_LOG(s, 3, CAM_LOG_ERROR, "parse _ error, no 'type' property");
        s->lastRetCode = ZEL_CAM_RC_ERR_PARSE_;
        return -ZEL_CAM_RC_ERR_PARSE_;
    }
    int64_t count = -1;
    const char* arrayType = attr(node, "arrayType");
    if (is_encoding_array(node, type) && arrayType != nullptr)
        count = bracket_count(arrayType);
    if (count == 0)
        return 0;
    if (count < 0) {
        CAM_LOG(s, 3, CAM_LOG_ERROR, "parse _ error, impossible to determine number of parameters");
        s->lastRetCode = ZEL_CAM_RC_ERR_PARSE_;
        return -ZEL_CAM_RC_ERR_PARSE_;
    }
    xmlNodePtr item = first_item(node);
    if (item == nullptr) {
        CAM_LOG(s, 3, CAM_LOG_ERROR, "parse _ error, no item child");
        s->lastRetCode = ZEL_CAM_RC_ERR_PARSE_;
        return -ZEL_CAM_RC_ERR_PARSE_;
    }
    // The list takes the items that are there, whatever the count says.
    int64_t items = 0;
    for (xmlNodePtr i = item; i != nullptr; i = next_item(i))
        ++items;
    if (items > kMaxCount / 2)
        items = kMaxCount / 2;
    auto** list = static_cast<char**>(
        cam_mem_alloc_request(s, (uint64_t)items * 2 * sizeof(char*), 1));
    if (list == nullptr) {
        CAM_LOG(s, 1, CAM_LOG_ERROR, "Insufficient memory");
        s->lastRetCode = ZEL_CAM_RC_ERR_MEM;
        return -ZEL_CAM_RC_ERR_MEM;
    }
    memset(list, 0, (size_t)items * 2 * sizeof(char*));
    int32_t index = 0;
    for (xmlNodePtr i = item; i != nullptr && index < items; i = next_item(i), ++index) {
        const char* text = node_text(i);
        if (text == nullptr || text[0] == '\0') {
            CAM_LOG(s, 3, CAM_LOG_ERROR, "parse _ error, param %i empty string", index);
            continue;
        }
        size_t len = strlen(text);
        list[2 * index] = cam_mem_strndup_request(s, text, len, 1);
        auto* under = static_cast<char*>(cam_mem_alloc_request(s, len + 3, 1));
        if (list[2 * index] == nullptr || under == nullptr) {
            CAM_LOG(s, 1, CAM_LOG_ERROR, "Insufficient memory");
            s->lastRetCode = ZEL_CAM_RC_ERR_MEM;
            return -ZEL_CAM_RC_ERR_MEM;
        }
        memcpy(under, text, len);
        memcpy(under + len, "__", 3);
        list[2 * index + 1] = under;
        CAM_LOG(s, 50, CAM_LOG_DEBUG, "param '%s' found", text);
    }
    if (names != nullptr)
        *names = list;
    s->lastRetCode = 0;
    return index;
}

// ---- Values and tables --------------------------------------------------------

extern "C" ZEL_EXPORT int32_t cam_type_from_name(CamSession* s, const char* typeName)
{
    CAM_CHECK_SESSION(s, CAM_TYPE_UNSUPPORTED);
    s->lastRetCode = 0;
    static const struct { const char* part; int32_t type; } kOrder[] = {
        {"int", CAM_TYPE_INT},     {"long", CAM_TYPE_LONG},  {"float", CAM_TYPE_DOUBLE},
        {"string", CAM_TYPE_STRING}, {"Array", CAM_TYPE_ARRAY},
        {"cam_null_param", CAM_TYPE_NULL}, {"boolean", CAM_TYPE_BOOLEAN},
    };
    if (typeName != nullptr)
        for (auto& t : kOrder)
            if (strstr(typeName, t.part) != nullptr)
                return t.type;
    CAM_LOG(s, 10, CAM_LOG_DEBUG, "type is not supported");
    return CAM_TYPE_UNSUPPORTED;
}

namespace {

// XML Schema's boolean: "true" and "1" give 1, "false" and "0" give 0,
// white space (space, TAB, CR, LF) around them ignored. False for any
// other text of len bytes.
bool xsd_boolean(const char* text, size_t len, int32_t* value)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (len > 0 && blank(*text)) {
        ++text;
        --len;
    }
    while (len > 0 && blank(text[len - 1]))
        --len;
    const std::string_view v(text, len);
    if (v == "1" || v == "true")
        *value = 1;
    else if (v == "0" || v == "false")
        *value = 0;
    else
        return false;
    return true;
}

// A boolean cell from its text of len bytes (not the null cell): one of
// XML Schema's forms, else the number it starts with, as an int cell.
int32_t boolean_cell(const char* text, size_t len)
{
    int32_t v;
    return xsd_boolean(text, len, &v) ? v : CamOsAtoi(text);
}

// Where a value block is made: a tracked per-request block of its own, or
// the per-request pool (the cells of a reply table); kPoolText also takes
// a text cell as the text given, which already lies in the pool.
enum class Place { kTracked, kPool, kPoolText };

void* place_copy(CamSession* s, const void* v, size_t n, Place place)
{
    if (place == Place::kTracked)
        return track_copy(s, v, n, 1);
    void* out = cam_pool_alloc(s, n);
    if (out != nullptr)
        memcpy(out, v, n);
    return out;
}

// A null text is made an empty text of its own (never a shared literal).
void* place_text(CamSession* s, const char* text, Place place)
{
    if (text == nullptr) {
        text = "";
        if (place == Place::kPoolText)
            place = Place::kPool;
    }
    switch (place) {
    case Place::kTracked: return cam_mem_strdup_request(s, text, 1);
    case Place::kPool: return cam_pool_strndup(s, text, strlen(text));
    case Place::kPoolText: return const_cast<char*>(text);
    }
    return nullptr;
}

void* value_from_text(CamSession* s, int32_t type, const char* text, Place place)
{
    s->lastRetCode = 0;
    bool missing = text == nullptr || (text[0] == '\n' && text[1] == '\0');
    void* out = nullptr;
    switch (type) {
    case CAM_TYPE_INT: {
        int32_t v = missing ? CAM_UNSET_INT : CamOsAtoi(text);
        out = place_copy(s, &v, sizeof v, place);
        break;
    }
    case CAM_TYPE_DOUBLE: {
        double v = missing ? CAM_UNSET_DOUBLE : CamOsAtof(text);
        out = place_copy(s, &v, sizeof v, place);
        break;
    }
    case CAM_TYPE_LONG: {
        int64_t v = missing ? CAM_UNSET_LONG : CamOsAtoi64(text);
        out = place_copy(s, &v, sizeof v, place);
        break;
    }
    case CAM_TYPE_BOOLEAN: {
        int32_t v = missing ? CAM_UNSET_BOOL : boolean_cell(text, strlen(text));
        out = place_copy(s, &v, sizeof v, place);
        break;
    }
    case CAM_TYPE_STRING:
        if (missing && (s->capacities & CAM_CAP_NULL))
            return nullptr;
        // Per-request memory whatever the capacity flags: the hand-out
        // makes the caller's copy (a cell handed to nobody must not outlive
        // the session).
        out = place_text(s, text, place);
        break;
    case CAM_TYPE_ARRAY:
        CAM_LOG(s, 10, CAM_LOG_DEBUG, "embeded array inside an array, not supported");
        return nullptr;
    default:
        CAM_LOG(s, 10, CAM_LOG_DEBUG, "type '%i' not supported", type);
        if (text == nullptr && (s->capacities & CAM_CAP_NULL))
            return nullptr;
        out = place_text(s, text, place);
        break;
    }
    if (out == nullptr)
        no_memory(s);
    return out;
}

} // namespace

extern "C" ZEL_EXPORT void* cam_value_from_text(CamSession* s, int32_t type, const char* text)
{
    CAM_CHECK_SESSION(s, nullptr);
    return value_from_text(s, type, text, Place::kTracked);
}

namespace {

// The TABs of a text, in order, sixteen bytes at a time.
class TabScan {
public:
    TabScan(const char* text, size_t len) : text_(text), len_(len) {}

    // The offset of the next TAB, or the length when none is left.
    size_t next()
    {
        while (mask_ == 0) {
            if (at_ >= len_)
                return len_;
            block_ = at_;
            mask_ = block_mask(text_ + at_, len_ - at_);
            at_ += 16;
        }
        const size_t tab = block_ + (size_t)__builtin_ctz(mask_);
        mask_ &= mask_ - 1;
        return tab;
    }

private:
    // Bit i set where p[i] is a TAB, among the first min(left, 16) bytes.
    static uint32_t block_mask(const char* p, size_t left)
    {
#ifdef __SSE2__
        if (left >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            return (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
        }
#endif
        uint32_t m = 0;
        const size_t n = left < 16 ? left : 16;
        for (size_t i = 0; i < n; ++i)
            m |= (uint32_t)(p[i] == '\t') << i;
        return m;
    }

    const char* text_;
    size_t len_;
    size_t at_ = 0;
    size_t block_ = 0;
    uint32_t mask_ = 0;
};

// The TABs of text[0, len): sixteen bytes at a time, each byte's count in
// a lane of its own, the lanes summed before any can overflow.
size_t count_tabs(const char* text, size_t len)
{
    size_t n = 0;
    size_t i = 0;
#ifdef __SSE2__
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i zero = _mm_setzero_si128();
    __m128i total = zero;
    while (len - i >= 16) {
        __m128i lanes = zero;
        for (int round = 0; round < 255 && len - i >= 16; ++round, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, tab));
        }
        total = _mm_add_epi64(total, _mm_sad_epu8(lanes, zero));
    }
    n = (size_t)_mm_cvtsi128_si64(total) +
        (size_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total));
#endif
    for (; i < len; ++i)
        n += text[i] == '\t';
    return n;
}

// The fields of a TAB-separated text of len bytes: its TABs plus one, at
// most 0x7fffffff.
int32_t count_fields(const char* text, size_t len)
{
    const size_t tabs = count_tabs(text, len);
    return tabs >= (size_t)kMaxCount ? (int32_t)kMaxCount : (int32_t)tabs + 1;
}

} // namespace

extern "C" ZEL_EXPORT int32_t cam_count_tab_fields(const char* text)
{
    if (text == nullptr)
        return 1;
    return count_fields(text, strlen(text));
}

namespace {

// A zeroed block where place says: a tracked one, or in the pool.
void* place_zeroed(CamSession* s, uint64_t n, Place place)
{
    void* out = place == Place::kTracked ? cam_mem_alloc_request(s, n, 1)
                                         : cam_pool_alloc(s, (size_t)n);
    if (out != nullptr)
        memset(out, 0, (size_t)n);
    return out;
}

// A cell array of count cells: zeroed when tracked (the exported callers
// may fill it in part); in the pool the parser fills every cell it counts
// (a failure ends the column at the cells made).
void** cell_array(CamSession* s, uint32_t count, Place place)
{
    s->lastRetCode = 0;
    if (count == 0)
        return nullptr;
    uint64_t n = (uint64_t)count * sizeof(void*);
    auto** cells = static_cast<void**>(place == Place::kTracked ? place_zeroed(s, n, place)
                                                                : cam_pool_alloc(s, (size_t)n));
    if (cells == nullptr)
        no_memory(s);
    return cells;
}

} // namespace

extern "C" ZEL_EXPORT void** cam_alloc_cell_array(CamSession* s, uint32_t count, int32_t type)
{
    (void)type;
    CAM_CHECK_SESSION(s, nullptr);
    return cell_array(s, count, Place::kTracked);
}

namespace {

// Splits text in place at its TABs into at most count cells of the
// column, each made where place says; the number of cells made.
int32_t split_cells(CamSession* s, char* text, int32_t count, CamArrayColumn* column, Place place)
{
    void** cells = cell_array(s, (uint32_t)count, place);
    if (cells == nullptr)
        return 0;
    column->elements = cells;
    column->nbElements = 0;
    char* field = text;
    int32_t fields = 0;
    while (fields < count) {
        char* tab = strchr(field, '\t');
        if (tab != nullptr)
            *tab = '\0';
        void* v = value_from_text(s, column->type, field, place);
        if (v == nullptr && s->lastRetCode == ZEL_CAM_RC_ERR_MEM)
            return fields;
        cells[fields++] = v;
        column->nbElements = (uint32_t)fields;
        if (tab == nullptr)
            break;
        field = tab + 1;
    }
    s->lastRetCode = 0;
    return fields;
}

} // namespace

extern "C" ZEL_EXPORT int32_t cam_split_column_text(CamSession* s, char* text, int32_t count,
                                                    CamArrayColumn* column)
{
    CAM_CHECK_SESSION(s, 0);
    if (text == nullptr || column == nullptr || count <= 0)
        return 0;
    return split_cells(s, text, count, column, Place::kTracked);
}

namespace {

CamRetCode malformed(CamArray* t, bool zero)
{
    if (zero) {
        t->nbColumns = 0;
        t->nbLines = 0;
    }
    return ZEL_CAM_RC_ERR_PARSE_ARRAY;
}

// Splits text[0, len) at its TABs, in place, into count cells: cell i is
// make(field, n, end, i), the field of n bytes ended by a NUL where its
// TAB was; end is the text's end (the bytes before it may be read). The
// number of cells made: make answers false when a cell could not be made.
template <class Make>
int32_t split_fields(char* text, size_t len, int32_t count, Make make)
{
    TabScan tabs(text, len);
    const char* const end = text + len;
    size_t from = 0;
    for (int32_t i = 0; i < count; ++i) {
        const size_t tab = tabs.next();
        if (tab < len)
            text[tab] = '\0';
        char* field = text + from;
        const size_t n = tab - from;
        from = tab + 1;
        if (!make(field, n, end, i))
            return i;
    }
    return count;
}

// The lone newline: the null cell.
inline bool null_field(const char* field) { return field[0] == '\n' && field[1] == '\0'; }

// A number cell's value from its field of n bytes, as value_from_text
// reads it (an int: the 64-bit value cut to 32 bits, as CamOsAtoi). Kinds
// of their own rather than functions, so that the split loop reads each
// field without a call through a pointer.
struct Int32Cell {
    int32_t operator()(const char* f, size_t, const char*) const
    {
        return null_field(f) ? CAM_UNSET_INT : (int32_t)CamOsAtoi64(f);
    }
};
struct BoolCell {
    int32_t operator()(const char* f, size_t n, const char*) const
    {
        return null_field(f) ? CAM_UNSET_BOOL : boolean_cell(f, n);
    }
};
struct LongCell {
    int64_t operator()(const char* f, size_t, const char*) const
    {
        return null_field(f) ? CAM_UNSET_LONG : CamOsAtoi64(f);
    }
};
struct DoubleCell {
    double operator()(const char* f, size_t, const char*) const
    {
        return null_field(f) ? CAM_UNSET_DOUBLE : CamOsAtof(f);
    }
};

// The block of the pool that holds count values of type T, one every
// *stride bytes; null (the session told of it) when memory runs out.
template <class T>
unsigned char* pool_values(CamSession* s, int32_t count, size_t* stride)
{
    auto* values = static_cast<unsigned char*>(cam_pool_cells(s, (uint32_t)count, sizeof(T), stride));
    if (values == nullptr)
        no_memory(s);
    return values;
}

// The number cells of a column: one block of the pool holds the values,
// cells[i] points to the i-th.
template <class T, class Read>
bool number_cells(CamSession* s, char* text, size_t len, int32_t count, void** cells, Read read)
{
    size_t stride = 0;
    unsigned char* values = pool_values<T>(s, count, &stride);
    if (values == nullptr)
        return false;
    split_fields(text, len, count, [&](const char* field, size_t n, const char* end, int32_t i) {
        unsigned char* slot = values + (size_t)i * stride;
        const T v = read(field, n, end);
        memcpy(slot, &v, sizeof v);
        cells[i] = slot;
        return true;
    });
    return true;
}

// The cells of an integer column (int, boolean or long) in one pass over
// text[0, len) (text[len] is its NUL): a field of an optional '-' and 1 to
// 16 digits ended by a TAB or the text's end is read digit by digit where
// it starts (never past its end: a digit run stops at the NUL), with no
// search for its TAB first; any other field (the null cell, blanks, a sign
// '+', more digits, a boolean's word) is cut at its TAB and read by the
// column's own reader, as the TAB split reads every field. Each TAB is
// made a NUL, as the split does.
template <class T, class Read>
bool integer_cells(CamSession* s, char* text, size_t len, int32_t count, void** cells, Read read)
{
    size_t stride = 0;
    unsigned char* values = pool_values<T>(s, count, &stride);
    if (values == nullptr)
        return false;
    char* const end = text + len;
    char* field = text;
    for (int32_t i = 0; i < count; ++i) {
        unsigned char* slot = values + (size_t)i * stride;
        cells[i] = slot;
        T v{};
        char* stop = nullptr;
        // A loop rather than eight bytes at a time: the fields are short,
        // and this measured faster than the wide read.
        const bool negative = *field == '-';
        char* const digits = field + negative;
        char* const last = digits + 16;
        char* q = digits;
        uint64_t u = 0;
        unsigned d;
        while (q < last && (d = (unsigned)(unsigned char)*q - '0') <= 9) {
            u = u * 10 + d;
            ++q;
        }
        if (q != digits && (*q == '\t' || *q == '\0')) {
            v = (T)(negative ? -(int64_t)u : (int64_t)u);
            stop = q;
        }
        if (stop == nullptr) {
            stop = static_cast<char*>(memchr(field, '\t', (size_t)(end - field)));
            if (stop == nullptr)
                stop = end;
            *stop = '\0'; // the field read alone (the reader skips leading TABs)
            v = read(field, (size_t)(stop - field), end);
        }
        memcpy(slot, &v, sizeof v);
        if (stop == end) {
            // The text ends here: any cell left is the empty field's
            // (count holds one cell per TAB plus one, so none is left).
            for (++i; i < count; ++i) {
                slot = values + (size_t)i * stride;
                cells[i] = slot;
                v = read(end, 0, end);
                memcpy(slot, &v, sizeof v);
            }
            break;
        }
        *stop = '\0';
        field = stop + 1;
    }
    return true;
}

// Splits text[0, len) at its TABs, in place, into the cells of the
// column, in the pool: the cells value_from_text makes, a number column's
// values in one block, a text cell the field itself. The number of cells
// made (a failure leaves the column at the cells made).
int32_t pool_cells(CamSession* s, char* text, size_t len, int32_t count, CamArrayColumn* column)
{
    void** cells = cell_array(s, (uint32_t)count, Place::kPool);
    if (cells == nullptr)
        return 0;
    column->elements = cells;
    column->nbElements = 0;
    const int32_t type = column->type;
    int32_t made = count;
    bool ok = true;
    switch (type) {
    case CAM_TYPE_INT:
        ok = integer_cells<int32_t>(s, text, len, count, cells, Int32Cell{});
        break;
    case CAM_TYPE_BOOLEAN:
        ok = integer_cells<int32_t>(s, text, len, count, cells, BoolCell{});
        break;
    case CAM_TYPE_LONG:
        ok = integer_cells<int64_t>(s, text, len, count, cells, LongCell{});
        break;
    case CAM_TYPE_DOUBLE:
        ok = number_cells<double>(s, text, len, count, cells, DoubleCell{});
        break;
    case CAM_TYPE_STRING: {
        const bool nullTexts = (s->capacities & CAM_CAP_NULL) != 0;
        split_fields(text, len, count, [&](char* f, size_t, const char*, int32_t i) {
            cells[i] = nullTexts && null_field(f) ? nullptr : f;
            return true;
        });
        break;
    }
    default:
        made = split_fields(text, len, count, [&](char* f, size_t, const char*, int32_t i) {
            void* v = value_from_text(s, type, f, Place::kPoolText);
            if (v == nullptr && s->lastRetCode == ZEL_CAM_RC_ERR_MEM)
                return false;
            cells[i] = v;
            return true;
        });
        break;
    }
    if (!ok)
        return 0;
    column->nbElements = (uint32_t)made;
    if (made == count)
        s->lastRetCode = 0;
    return made;
}

// The cells of one column element in the TAB form, in the pool. A text
// column is split in a pooled copy of its text, which its cells point
// into; another column in the document's own text when the document owns
// it alone, else in a pooled copy.
CamRetCode text_cells(CamSession* s, xmlDocPtr doc, xmlNodePtr col, CamArrayColumn* c)
{
    xmlNodePtr child = col->children;
    const bool texts = c->type != CAM_TYPE_INT && c->type != CAM_TYPE_DOUBLE &&
                       c->type != CAM_TYPE_LONG && c->type != CAM_TYPE_BOOLEAN &&
                       c->type != CAM_TYPE_ARRAY;
    char* text;
    size_t len;
    if (!texts && (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) &&
        child->content != nullptr &&
        !(doc != nullptr && doc->dict != nullptr && xmlDictOwns(doc->dict, child->content))) {
        text = reinterpret_cast<char*>(child->content);
        len = strlen(text);
    } else {
        const char* t = node_text(col);
        if (t == nullptr)
            t = "";
        len = strlen(t);
        text = cam_pool_strndup(s, t, len);
        if (text == nullptr)
            return no_memory(s);
    }
    const int32_t fields = count_fields(text, len);
    if (pool_cells(s, text, len, fields, c) != fields)
        return no_memory(s);
    return ZEL_CAM_RC_OK;
}

} // namespace

extern "C" ZEL_EXPORT CamRetCode cam_parse_array(CamSession* s, CamArray** out, char** entry,
                                                 void* element)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    auto* x = static_cast<xmlNodePtr>(element);
    if (x == nullptr || entry == nullptr || entry[0] == nullptr || out == nullptr) {
        CAM_LOG(s, 2, CAM_LOG_ERROR, "call to cam_parse_array with NULL node");
        return cam_set_last(s, ZEL_CAM_RC_ERR_PARAM);
    }
    const std::string name = entry[0];
    // The line count as written (-1 when absent).
    int64_t lines = -1;
    if (const char* t = node_text(find_in_body(s, (name + "___").c_str())))
        lines = CamOsAtoi64(t);
    const char* type = attr(x, "type");
    if (type == nullptr) {
        CAM_LOG(s, 5, CAM_LOG_WARNING, "array_node has no type");
        return ZEL_CAM_RC_ERR_PARSE_ARRAY;
    }
    int64_t columns = 0;
    if (is_encoding_array(x, type))
        columns = bracket_count(attr(x, "arrayType"));
    auto* t = static_cast<CamArray*>(cam_mem_alloc_request(s, sizeof(CamArray), 1));
    if (t == nullptr)
        return no_memory(s);
    memset(t, 0, sizeof *t);
    *out = t;
    if (columns == -2 || lines > kMaxCount) {
        CAM_LOG(s, 10, CAM_LOG_DEBUG, "array is malformed");
        return ZEL_CAM_RC_ERR_PARSE_ARRAY;
    }
    if (columns <= 0)
        return cam_set_last(s, ZEL_CAM_RC_ERR_EMPTY_ARRAY);
    xmlNodePtr item = first_item(x);
    if (item == nullptr) {
        CAM_LOG(s, 5, CAM_LOG_WARNING, "array_node has no item children");
        return ZEL_CAM_RC_ERR_PARSE_ARRAY;
    }
    // A table has at most the columns its name items give.
    int64_t items = 0;
    for (xmlNodePtr i = item; i != nullptr && items <= columns; i = next_item(i))
        ++items;
    CamRetCode result = ZEL_CAM_RC_OK;
    if (items > columns) {
        CAM_LOG(s, 10, CAM_LOG_DEBUG, "array is malformed");
        result = ZEL_CAM_RC_ERR_PARSE_ARRAY;
    } else {
        columns = items;
    }
    // Everything inside the table is part of it: the pool.
    t->columns = static_cast<CamArrayColumn*>(
        place_zeroed(s, (uint64_t)columns * sizeof(CamArrayColumn), Place::kPool));
    if (t->columns == nullptr)
        return no_memory(s);
    xmlNodePtr typeItem = nullptr;
    if (xmlNodePtr list = find_in_body(s, entry[1] ? entry[1] : (name + "__").c_str())) {
        typeItem = first_item(list);
        if (typeItem == nullptr)
            CAM_LOG(s, 10, CAM_LOG_DEBUG, "array is malformed");
    }
    const bool typeList = typeItem != nullptr;
    uint32_t maxCells = 0;
    std::string colName;
    xmlDocPtr doc = x->doc;
    for (int64_t i = 0; i < columns && item != nullptr; ++i, item = next_item(item)) {
        CamArrayColumn* c = &t->columns[i];
        // Columns are counted as they are made.
        t->nbColumns = (uint32_t)i;
        const char* text = node_text(item);
        if (text == nullptr) {
            CAM_LOG(s, 10, CAM_LOG_DEBUG, "array is malformed");
            return malformed(t, true);
        }
        c->name = cam_pool_strndup(s, text, strlen(text));
        if (c->name == nullptr)
            return no_memory(s);
        // name + "_<i>_", without the formatter's cost per column.
        char index[24];
        char* p = index + sizeof index;
        *--p = '_';
        p = zel_decimal((uint64_t)i, p);
        *--p = '_';
        colName = name;
        colName.append(p, (size_t)(index + sizeof index - p));
        xmlNodePtr col = find_in_body(s, colName.c_str());
        if (col == nullptr) {
            CAM_LOG(s, 10, CAM_LOG_DEBUG, "array is malformed, node '%s' does not exit",
                    colName.c_str());
            return malformed(t, true);
        }
        // The column's type: from the type list, else from its own
        // arrayType; a string column when neither says.
        const char* typeName = nullptr;
        int64_t cellCount = 0;
        if (typeList) {
            typeName = typeItem ? node_text(typeItem) : nullptr;
            if (typeItem != nullptr)
                typeItem = next_item(typeItem);
        } else if (const char* at = attr(col, "arrayType")) {
            typeName = at;
            cellCount = bracket_count(at);
            if (cellCount == -2) {
                CAM_LOG(s, 10, CAM_LOG_DEBUG, "array is malformed");
                return malformed(t, false);
            }
            if (cellCount < 0)
                cellCount = 0;
        }
        if (typeName == nullptr)
            typeName = "xsd:string";
        c->typeName = cam_pool_strndup(s, typeName, strlen(typeName));
        if (c->typeName == nullptr)
            return no_memory(s);
        int32_t ct = cam_type_from_name(s, typeName);
        c->type = (CamParamType)ct;
        xmlNodePtr cellItem = first_item(col);
        if (cellItem == nullptr && col->children != nullptr) {
            CamRetCode rc = text_cells(s, doc, col, c);
            if (rc != ZEL_CAM_RC_OK)
                return rc;
        } else if (cellItem == nullptr) {
            if (lines != 0) {
                c->elements = cell_array(s, 1, Place::kPool);
                if (c->elements == nullptr)
                    return no_memory(s);
                c->elements[0] = value_from_text(s, ct, "", Place::kPool);
                if (c->elements[0] == nullptr && s->lastRetCode == ZEL_CAM_RC_ERR_MEM)
                    return ZEL_CAM_RC_ERR_MEM;
                c->nbElements = 1;
            }
        } else if (cellCount > 0) {
            // At most the cells that are there.
            int64_t present = 0;
            for (xmlNodePtr ci = cellItem; ci != nullptr && present < cellCount; ci = next_item(ci))
                ++present;
            c->elements = cell_array(s, (uint32_t)present, Place::kPool);
            if (c->elements == nullptr)
                return no_memory(s);
            for (xmlNodePtr ci = cellItem; ci != nullptr && c->nbElements < present;
                 ci = next_item(ci)) {
                const char* cell = node_text(ci);
                if (cell == nullptr) {
                    CAM_LOG(s, 1, CAM_LOG_INFORMATION, "col_elem_node->children==NULL");
                    cell = "";
                }
                void* v = value_from_text(s, ct, cell, Place::kPool);
                if (v == nullptr && s->lastRetCode == ZEL_CAM_RC_ERR_MEM)
                    return ZEL_CAM_RC_ERR_MEM;
                c->elements[c->nbElements++] = v;
            }
        }
        if (c->nbElements > maxCells)
            maxCells = c->nbElements;
        // The line count: at most the largest column.
        t->nbColumns = (uint32_t)(i + 1);
        t->nbLines = maxCells;
    }
    s->lastRetCode = 0;
    return result;
}

// ---- The reply ----------------------------------------------------------------

namespace {

// Makes one out parameter's value from its element.
CamRetCode make_value(CamSession* s, CamOutParam* p, xmlNodePtr e, char** entry)
{
    const char* text = node_text(e);
    auto empty_child = [&] {
        CAM_LOG(s, 10, CAM_LOG_WARNING, "Child %s empty \n", C(e->name));
    };
    switch (p->type) {
    case CAM_TYPE_INT: {
        int32_t v = 0;
        if (text == nullptr)
            empty_child();
        else
            v = CamOsAtoi(text);
        p->value = track_copy(s, &v, sizeof v, 1);
        break;
    }
    case CAM_TYPE_DOUBLE: {
        double v = 0.0;
        if (text == nullptr)
            empty_child();
        else
            v = CamOsAtof(text);
        p->value = track_copy(s, &v, sizeof v, 1);
        break;
    }
    case CAM_TYPE_LONG: {
        int64_t v = 0;
        if (text == nullptr)
            empty_child();
        else
            v = CamOsAtoi64(text);
        p->value = track_copy(s, &v, sizeof v, 1);
        break;
    }
    case CAM_TYPE_BOOLEAN: {
        // Only XML Schema's forms are a value: any other text, or none,
        // leaves the parameter without one (read as the unset boolean).
        int32_t v;
        if (text == nullptr || !xsd_boolean(text, strlen(text), &v)) {
            CAM_LOG(s, 10, CAM_LOG_WARNING, "type not supported");
            return ZEL_CAM_RC_OK;
        }
        p->value = track_copy(s, &v, sizeof v, 1);
        break;
    }
    case CAM_TYPE_STRING:
        p->value = cam_mem_strdup_request(s, text ? text : "", 1);
        break;
    case CAM_TYPE_NULL:
        p->value = cam_mem_strdup_request(s, "", 1);
        break;
    case CAM_TYPE_ARRAY: {
        CamArray* t = nullptr;
        CamRetCode rc = cam_parse_array(s, &t, entry, e);
        p->value = t;
        if (rc == ZEL_CAM_RC_OK || rc == ZEL_CAM_RC_ERR_EMPTY_ARRAY)
            return ZEL_CAM_RC_OK;
        if (rc == ZEL_CAM_RC_ERR_PARSE_ARRAY) {
            CAM_LOG(s, 10, CAM_LOG_WARNING, "cam_parse_array returned %i \n", rc);
            return ZEL_CAM_RC_OK;
        }
        CAM_LOG(s, 3, CAM_LOG_ERROR, "cam_parse_array returned %i \n", rc);
        return rc;
    }
    default:
        CAM_LOG(s, 10, CAM_LOG_WARNING, "type not supported");
        return ZEL_CAM_RC_OK;
    }
    if (p->value == nullptr)
        return no_memory(s);
    return ZEL_CAM_RC_OK;
}

// A reply that declares a document type is refused: SOAP 1.1 forbids
// one, and values would be read through its entities.
bool has_dtd(xmlDocPtr doc) { return doc->intSubset != nullptr || doc->extSubset != nullptr; }

// The reply's bytes handed to the parser as a stream it reads piece by
// piece, as it reads a file: parsed as xmlReadMemory parses them (named
// "noname.xml", no encoding given) without a copy of the whole reply
// beside the reply buffer. Null when they are not a well-formed document.
struct ReplyStream {
    const char* next;
    int left;
};

int read_piece(void* context, char* buffer, int len)
{
    auto* r = static_cast<ReplyStream*>(context);
    int n = len < r->left ? len : r->left;
    if (n > 0)
        memcpy(buffer, r->next, (size_t)n);
    r->next += n;
    r->left -= n;
    return n;
}

int close_stream(void*) { return 0; }

// Names and short texts the kept parser's dictionary may hold before it
// is dropped: a reply's names come back reply after reply, so the
// dictionary stays small, but one full of a hostile server's names is
// not kept.
constexpr int kMaxKeptNames = 8192;

} // namespace

// The element texts of a reply. The tree builder would grow each text
// node by reallocating its content at every piece of character data the
// parser hands over (a column of a large table arrives in hundreds of
// pieces), in blocks that go back to the C runtime with the document.
// Here every run of character data goes to the end of one buffer the
// session keeps from reply to reply, its node made without content; once
// the document is whole, each node's content points at its run (ended by
// a NUL), and before the document is freed the contents are taken back,
// so the tree's free never sees them.
//
// A reply that declares a document type stops the parser at once (it is
// refused anyway): no entity declaration is ever read, so the tree
// builder never makes, moves or frees a node behind this store's back
// while the document is parsed.
struct CamReplyTexts {
    char* text = nullptr; // the runs, each ended by a NUL
    size_t len = 0;
    size_t cap = 0;
    struct Run {
        xmlNodePtr node;
        size_t at;
    };
    Run* runs = nullptr;
    size_t count = 0;
    size_t runCap = 0;
    xmlNodePtr open = nullptr; // the node of the last run, while it may grow
    bool failed = false;       // out of memory: the document is refused
    bool doctype = false;      // a document type was declared
    // The bytes that stand for a predefined entity's character in the
    // runs (see fold_references): stands[k] for kReferences[k], 0 when
    // that reference was left to the parser.
    unsigned char stands[5] = {};
};

namespace {

// The store of the parse running on this thread (the SAX handlers get
// only the parser).
thread_local CamReplyTexts* t_texts = nullptr;

// Texts kept from one reply to the next up to this size (a larger buffer
// is given back after its reply); runs likewise. A fresh block costs a
// page fault per page at every reply: with 4 MiB, the texts (over 4 MiB) of
// a 20,000-criterion list doubled the parse's time, so the bound is 16 MiB
// (the texts are never larger than the reply that holds them).
constexpr size_t kKeptTexts = size_t{16} << 20;
constexpr size_t kKeptRuns = size_t{1} << 16;

bool grow_texts(CamReplyTexts* t, size_t more)
{
    if (more > SIZE_MAX / 4 - t->len)
        return false;
    const size_t need = t->len + more;
    if (need <= t->cap)
        return true;
    size_t cap = t->cap > 0 ? t->cap : size_t{64} << 10;
    while (cap < need)
        cap *= 2;
    auto* p = static_cast<char*>(realloc(t->text, cap));
    if (p == nullptr)
        return false;
    t->text = p;
    t->cap = cap;
    return true;
}

// Ends the open run with its NUL.
bool close_run(CamReplyTexts* t)
{
    if (t->open == nullptr)
        return true;
    if (!grow_texts(t, 1))
        return false;
    t->text[t->len++] = '\0';
    t->open = nullptr;
    return true;
}

// A text node without content, last child of parent, its run starting
// at the end of the buffer.
bool open_run(CamReplyTexts* t, xmlParserCtxtPtr p)
{
    if (t->count == t->runCap) {
        const size_t cap = t->runCap > 0 ? t->runCap * 2 : 256;
        if (cap > SIZE_MAX / sizeof(CamReplyTexts::Run))
            return false;
        auto* r = static_cast<CamReplyTexts::Run*>(realloc(t->runs, cap * sizeof(CamReplyTexts::Run)));
        if (r == nullptr)
            return false;
        t->runs = r;
        t->runCap = cap;
    }
    xmlNodePtr parent = p->node;
    xmlNodePtr n = xmlNewDocText(p->myDoc, nullptr);
    if (n == nullptr)
        return false;
    n->parent = parent;
    if (parent->last == nullptr) {
        parent->children = n;
    } else {
        parent->last->next = n;
        n->prev = parent->last;
    }
    parent->last = n;
    t->runs[t->count++] = {n, t->len};
    t->open = n;
    return true;
}

void refuse(CamReplyTexts* t, void* ctx)
{
    t->failed = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

// Character data (and the white space between elements, which the tree
// keeps as text too): appended to the open run while it is still the
// element's last child, else to a new run.
void on_characters(void* ctx, const xmlChar* ch, int len)
{
    auto* p = static_cast<xmlParserCtxtPtr>(ctx);
    CamReplyTexts* t = t_texts;
    if (t == nullptr || p->node == nullptr) {
        xmlSAX2Characters(ctx, ch, len);
        return;
    }
    if (t->failed || len < 0)
        return;
    if (t->open == nullptr || p->node->last != t->open) {
        if (!close_run(t) || !open_run(t, p))
            return refuse(t, ctx);
    }
    if (!grow_texts(t, (size_t)len))
        return refuse(t, ctx);
    if (len > 0)
        memcpy(t->text + t->len, ch, (size_t)len);
    t->len += (size_t)len;
}

void on_doctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*)
{
    if (t_texts != nullptr)
        t_texts->doctype = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

void unfold_references(CamReplyTexts* t);

// The document's text nodes get their runs.
bool attach_texts(CamReplyTexts* t)
{
    if (!close_run(t))
        return false;
    unfold_references(t);
    for (size_t i = 0; i < t->count; ++i)
        t->runs[i].node->content = reinterpret_cast<xmlChar*>(t->text + t->runs[i].at);
    return true;
}

// The runs forgotten, their nodes' contents taken back first when the
// nodes still live (the document was handed out); the buffers kept for
// the next reply unless they grew past the kept size.
void forget_texts(CamReplyTexts* t, bool nodesLive)
{
    if (t == nullptr)
        return;
    if (nodesLive)
        for (size_t i = 0; i < t->count; ++i)
            t->runs[i].node->content = nullptr;
    t->count = 0;
    t->len = 0;
    t->open = nullptr;
    t->failed = false;
    t->doctype = false;
    memset(t->stands, 0, sizeof t->stands);
    if (t->cap > kKeptTexts) {
        free(t->text);
        t->text = nullptr;
        t->cap = 0;
    }
    if (t->runCap > kKeptRuns) {
        free(t->runs);
        t->runs = nullptr;
        t->runCap = 0;
    }
}

// ---- Predefined entities before the parse --------------------------------
//
// The parser spends some six hundred instructions on every reference to a
// predefined entity in character data ("&amp;" in a text), and hands its
// character over in a call of its own, against a few instructions a byte
// for plain text: a list whose texts hold many references took more time
// in them than in all the rest of its parse. So before the parse, each
// such reference in an element's character data is replaced in the reply
// buffer (which is the session's own and is given up after the parse) by
// one byte that stands for its character, and once the document is whole
// the runs of text get the character back.
//
// The byte that stands for a character is one the reply holds nowhere, so
// every one of them in a run came from a reference; it is plain
// punctuation that means nothing to the parser in character data (nor in
// any other place, should a malformed reply place it there: the parser
// refuses that reply as it refuses the reply as sent). The references in
// attribute values, comments, CDATA sections and processing instructions
// are left as they are, and so is all of a reply whose encoding is not
// UTF-8 (another one may use these bytes inside its characters) or that
// declares a document type (it is refused).

} // namespace

bool cam_fold_references = true;

namespace {

struct Reference {
    const char* text; // after the '&'
    size_t len;
    char character;
};
constexpr Reference kReferences[5] = {
    {"amp;", 4, '&'}, {"lt;", 3, '<'}, {"gt;", 3, '>'}, {"quot;", 5, '"'}, {"apos;", 5, '\''},
};

// Bytes that may stand for a character: none is markup, white space, a
// name character, or part of "]]>" or "--".
constexpr char kStandIns[] = "~^`|{}\\@$*+(),";

// The first `with` (n bytes) in text[from, len) (from <= len), or null.
const char* find(const char* text, size_t from, size_t len, const char* with, size_t n)
{
    return static_cast<const char*>(memmem(text + from, len - from, with, n));
}

// True when the document text[0, len) (it starts with "<?xml") is read as
// UTF-8: its declaration names no encoding, or names UTF-8.
bool utf8_document(const char* text, size_t len)
{
    const char* end = find(text, 0, len, "?>", 2);
    if (end == nullptr)
        return false;
    const char* enc = find(text, 0, (size_t)(end - text), "encoding", 8);
    if (enc == nullptr)
        return true;
    const char* p = enc + 8;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (p < end && blank(*p))
        ++p;
    if (p == end || *p != '=')
        return false;
    ++p;
    while (p < end && blank(*p))
        ++p;
    if (p == end || (*p != '"' && *p != '\''))
        return false;
    const char quote = *p++;
    const char* close = static_cast<const char*>(memchr(p, quote, (size_t)(end - p)));
    return close != nullptr && close - p == 5 && strncasecmp(p, "UTF-8", 5) == 0;
}

// The offset of the first '<' or '&' in text[from, len), or len.
size_t next_markup(const char* text, size_t from, size_t len)
{
    size_t i = from;
#ifdef __SSE2__
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i amp = _mm_set1_epi8('&');
    for (; len - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const uint32_t m = (uint32_t)_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)));
        if (m != 0)
            return i + (size_t)__builtin_ctz(m);
    }
#endif
    for (; i < len; ++i)
        if (text[i] == '<' || text[i] == '&')
            return i;
    return len;
}

// The offset just past the first `close` (of n bytes) in text[from, len),
// or len when there is none.
size_t past(const char* text, size_t from, size_t len, const char* close, size_t n)
{
    const char* at = find(text, from, len, close, n);
    return at == nullptr ? len : (size_t)(at - text) + n;
}

// The offset just past the '>' that ends the tag starting at text[from]
// ('<'), quoted attribute values skipped, or len; *empty tells whether
// the tag ends with "/>".
size_t past_tag(const char* text, size_t from, size_t len, bool* empty)
{
    char quote = 0;
    for (size_t i = from + 1; i < len; ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            *empty = text[i - 1] == '/';
            return i + 1;
        }
    }
    *empty = false;
    return len;
}

// The index in kReferences of the reference whose name and ';' start
// p[0, n), or 5.
size_t reference_at(const char* p, size_t n)
{
    size_t k = 0;
    while (k < 5 && (n < kReferences[k].len || memcmp(p, kReferences[k].text, kReferences[k].len) != 0))
        ++k;
    return k;
}

bool starts(const char* text, size_t at, size_t len, const char* with, size_t n)
{
    return len - at >= n && memcmp(text + at, with, n) == 0;
}

// Replaces, in text[0, len), each reference of kReferences that has a
// stand-in byte (stands[k] != 0) and sits in an element's character data
// by its stand-in; the bytes after it move up. The new length; bit k of
// *used is set when kReferences[k] was folded.
size_t fold_references(char* text, size_t len, const unsigned char stands[5], uint32_t* used)
{
    size_t r = 0, w = 0;
    size_t depth = 0;
    auto keep = [&](size_t to) {
        if (w != r)
            memmove(text + w, text + r, to - r);
        w += to - r;
        r = to;
    };
    while (r < len) {
        const size_t at = next_markup(text, r, len);
        keep(at);
        if (at == len)
            break;
        if (text[at] == '&') {
            bool folded = false;
            if (depth > 0) {
                const size_t k = reference_at(text + at + 1, len - at - 1);
                if (k < 5 && stands[k] != 0) {
                    text[w++] = (char)stands[k];
                    r = at + 1 + kReferences[k].len;
                    *used |= 1u << k;
                    folded = true;
                }
            }
            if (!folded)
                keep(at + 1);
            continue;
        }
        size_t end;
        if (starts(text, at, len, "<!--", 4)) {
            end = past(text, at + 4, len, "-->", 3);
        } else if (starts(text, at, len, "<![CDATA[", 9)) {
            end = past(text, at + 9, len, "]]>", 3);
        } else if (starts(text, at, len, "<?", 2)) {
            end = past(text, at + 2, len, "?>", 2);
        } else if (starts(text, at, len, "<!", 2)) {
            end = len; // a document type: the rest stays as it is
        } else if (starts(text, at, len, "</", 2)) {
            bool empty;
            end = past_tag(text, at, len, &empty);
            if (depth > 0)
                --depth;
        } else {
            bool empty;
            end = past_tag(text, at, len, &empty);
            if (!empty)
                ++depth;
        }
        keep(end);
    }
    return w;
}

// Chooses the stand-ins of the references text[0, len) holds and folds
// them; the new length (len when nothing was folded).
size_t fold_document(CamReplyTexts* t, char* text, size_t len)
{
    memset(t->stands, 0, sizeof t->stands);
    if (!cam_fold_references || memchr(text, '&', len) == nullptr || !utf8_document(text, len))
        return len;
    // A character reference may give any character: the stand-ins among
    // them count as held.
    bool taken[sizeof kStandIns - 1] = {};
    const char* const end = text + len;
    for (const char* p = text; (p = static_cast<const char*>(memchr(p, '#', (size_t)(end - p)))) != nullptr;) {
        if (p == text || p[-1] != '&') {
            ++p;
            continue;
        }
        ++p;
        const bool hex = p < end && *p == 'x';
        p += hex;
        uint32_t v = 0;
        for (; p < end && v < 0x110000; ++p) {
            const char c = *p;
            uint32_t d;
            if (c >= '0' && c <= '9')
                d = (uint32_t)(c - '0');
            else if (hex && c >= 'a' && c <= 'f')
                d = (uint32_t)(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F')
                d = (uint32_t)(c - 'A' + 10);
            else
                break;
            v = v * (hex ? 16 : 10) + d;
        }
        for (size_t i = 0; i < sizeof taken; ++i)
            if (v == (unsigned char)kStandIns[i])
                taken[i] = true;
    }
    size_t next = 0;
    for (size_t k = 0; k < 5; ++k) {
        while (next < sizeof kStandIns - 1 &&
               (taken[next] || memchr(text, kStandIns[next], len) != nullptr))
            ++next;
        if (next == sizeof kStandIns - 1)
            break;
        t->stands[k] = (unsigned char)kStandIns[next++];
    }
    if (t->stands[0] == 0)
        return len;
    uint32_t used = 0;
    const size_t folded = fold_references(text, len, t->stands, &used);
    // Only the stand-ins in use are looked for after the parse.
    for (size_t k = 0; k < 5; ++k)
        if ((used & (1u << k)) == 0)
            t->stands[k] = 0;
    return folded;
}

// The runs get the characters their stand-ins stand for.
void unfold_references(CamReplyTexts* t)
{
    for (size_t k = 0; k < 5; ++k) {
        if (t->stands[k] == 0)
            continue;
        const char stand = (char)t->stands[k];
        const char character = kReferences[k].character;
        char* const text = t->text;
        const size_t len = t->len;
        size_t i = 0;
#ifdef __SSE2__
        const __m128i v = _mm_set1_epi8(stand);
        for (; len - i >= 16; i += 16) {
            uint32_t m = (uint32_t)_mm_movemask_epi8(
                _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i)), v));
            for (; m != 0; m &= m - 1)
                text[i + (size_t)__builtin_ctz(m)] = character;
        }
#endif
        for (; i < len; ++i)
            if (text[i] == stand)
                text[i] = character;
    }
}

xmlDocPtr read_document(CamSession* s, char* text, int len)
{
    // One parser for the session: its dictionary and buffers serve every
    // reply instead of being made and freed around each one.
    if (s->replyParser == nullptr) {
        if ((s->replyParser = xmlNewParserCtxt()) == nullptr)
            return nullptr;
        xmlSAXHandlerPtr sax = s->replyParser->sax;
        // The same handler for both, as the tree builder's own: the parser
        // then does not ask which white space could be ignored.
        sax->characters = on_characters;
        sax->ignorableWhitespace = on_characters;
        sax->internalSubset = on_doctype;
    }
    if (s->replyTexts == nullptr) {
        s->replyTexts = new (std::nothrow) CamReplyTexts;
        if (s->replyTexts == nullptr)
            return nullptr;
    }
    CamReplyTexts* t = s->replyTexts;
    forget_texts(t, false);
    ReplyStream r{text, (int)fold_document(t, text, (size_t)len)};
    // Short texts are kept inside their nodes (one allocation less each).
    const int options =
        XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET | XML_PARSE_COMPACT;
    t_texts = t;
    xmlDocPtr doc = xmlCtxtReadIO(s->replyParser, read_piece, close_stream, &r, "noname.xml",
                                  nullptr, options);
    t_texts = nullptr;
    if (s->replyParser->dict == nullptr || xmlDictSize(s->replyParser->dict) > kMaxKeptNames)
        cam_drop_reply_parser(s);
    if (doc == nullptr) {
        // The nodes went with the document the parser dropped.
        forget_texts(t, false);
        return nullptr;
    }
    if (t->failed || t->doctype || !attach_texts(t)) {
        forget_texts(t, true);
        xmlFreeDoc(doc);
        return nullptr;
    }
    return doc;
}

CamRetCode finish(CamSession* s, xmlDocPtr doc, CamRetCode rc)
{
    drop_index(s);
    s->replyBody = nullptr;
    if (doc != nullptr) {
        forget_texts(s->replyTexts, true);
        xmlFreeDoc(doc);
    }
    return cam_set_last(s, rc);
}

} // namespace

void cam_trace(CamSession* s, int32_t direction);

void cam_drop_reply_parser(CamSession* s)
{
    if (s->replyParser != nullptr)
        xmlFreeParserCtxt(s->replyParser);
    s->replyParser = nullptr;
}

void cam_drop_reply_texts(CamSession* s)
{
    CamReplyTexts* t = s->replyTexts;
    if (t == nullptr)
        return;
    free(t->text);
    free(t->runs);
    delete t;
    s->replyTexts = nullptr;
}

extern "C" ZEL_EXPORT CamRetCode cam_parse_reply(CamSession* s)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    cam_trace(s, 0);
    if (s->replyLength == 0 || s->replyText == nullptr) {
        cam_forget_reply(s);
        CAM_LOG(s, 1, CAM_LOG_ERROR, "Empty server reply");
        return cam_set_last(s, ZEL_CAM_RC_ERR_SERVER_RESPONSE);
    }
    // (The reply buffer is the session's: the parse may rewrite it.)
    char* start = static_cast<char*>(
        memmem(s->replyText, (size_t)s->replyLength, "<?xml version", 13));
    if (start == nullptr) {
        bool page = memmem(s->replyText, (size_t)s->replyLength, "500 Internal Server Error", 25);
        cam_forget_reply(s);
        if (page) {
            CAM_LOG(s, 1, CAM_LOG_DEBUG,
                    "The Apache server encountered an internal error. Retrying...");
            return cam_set_last(s, ZEL_CAM_RC_ERR_RETRY);
        }
        CAM_LOG(s, 1, CAM_LOG_ERROR, "Server response does not contain XML");
        return cam_set_last(s, ZEL_CAM_RC_ERR_SERVER_RESPONSE);
    }
    int64_t len = s->replyLength - (start - s->replyText);
    xmlDocPtr doc = nullptr;
    if (len <= INT32_MAX)
        doc = read_document(s, start, (int)len);
    cam_forget_reply(s);
    if (doc == nullptr || has_dtd(doc)) {
        CAM_LOG(s, 1, CAM_LOG_ERROR, "impossible to parse server reply (xmlReadMemory returned NULL");
        return finish(s, doc, ZEL_CAM_RC_ERR_SERVER_RESPONSE);
    }
    xmlNodePtr root = xmlDocGetRootElement(doc);
    auto body = static_cast<xmlNodePtr>(cam_find_element(root, "Body"));
    if (body == nullptr) {
        CAM_LOG(s, 3, CAM_LOG_ERROR, "impossible to find the body node int the server reply");
        return finish(s, doc, ZEL_CAM_RC_ERR_REPLY_NO_BODY_NODE);
    }
    s->replyBody = body;
    build_index(s, body);
    xmlNodePtr retcode = find_in_body(s, "retcode");
    if (retcode == nullptr) {
        CAM_LOG(s, 3, CAM_LOG_ERROR, "impossible to find the RETCODE node int the server reply");
        const char* fault = node_text(find_in_body(s, "faultstring"));
        if (fault != nullptr && fault[0] != '\0') {
            CAM_LOG(s, 3, CAM_LOG_ERROR, "error:%s", fault);
            if (strlen(fault) < 1024)
                s->faultString = cam_mem_strdup_request(s, fault, 1);
        }
        return finish(s, doc, ZEL_CAM_RC_ERR_REPLY_NO_RETCODE_NODE);
    }
    const char* rcText = node_text(retcode);
    int32_t code = CamOsAtoi(rcText ? rcText : "");
    CAM_LOG(s, 50, CAM_LOG_DEBUG, "server RETCODE = %i", code);
    s->serverRetCode = code;
    s->faultString = nullptr;
    if (!(code == 1 || code == 57 || (code == 60 && s->productVersion == nullptr)))
        return finish(s, doc, code == 0 ? ZEL_CAM_RC_ERR_SERVER_RESPONSE : ZEL_CAM_RC_ERR_SERVER);
    xmlNodePtr under = find_in_body(s, "_");
    if (under == nullptr) {
        CAM_LOG(s, 3, CAM_LOG_ERROR, "impossible to find the UNDERSCORE node int the server reply");
        return finish(s, doc, ZEL_CAM_RC_ERR_REPLY_NO_UNDERSCORE_NODE);
    }
    char** names = nullptr;
    int32_t n = cam_parse_underscore_node(s, under, &names);
    CAM_LOG(s, 50, CAM_LOG_DEBUG, "%i parameters in underscore node", n);
    // An unreadable "_" list counts as no out parameters.
    s->outParams = nullptr;
    s->outParamCount = n > 0 ? n : 0;
    s->outParamIndex = 0;
    if (n <= 0)
        return finish(s, doc, ZEL_CAM_RC_OK);
    auto* params = static_cast<CamOutParam*>(
        cam_mem_alloc_request(s, (uint64_t)n * sizeof(CamOutParam), 1));
    if (params == nullptr) {
        s->outParamCount = 0;
        CAM_LOG(s, 1, CAM_LOG_ERROR, "Insufficient memory");
        return finish(s, doc, ZEL_CAM_RC_ERR_MEM);
    }
    memset(params, 0, (size_t)n * sizeof(CamOutParam));
    s->outParams = params;
    for (int32_t i = 0; i < n; ++i) {
        char** entry = &names[2 * i];
        // Out parameters stored before an error stay readable.
        s->outParamCount = i;
        if (entry[0] == nullptr) {
            CAM_LOG(s, 3, CAM_LOG_ERROR, "node '%i' has no name", i);
            return finish(s, doc, ZEL_CAM_RC_ERR_REPLY_MALFORMED);
        }
        xmlNodePtr e = find_in_body(s, entry[0]);
        if (e == nullptr) {
            CAM_LOG(s, 5, CAM_LOG_ERROR, "node '%s' inexistante", entry[0]);
            return finish(s, doc, ZEL_CAM_RC_ERR_REPLY_MALFORMED);
        }
        CamOutParam* p = &params[i];
        p->value = nullptr;
        p->name = cam_mem_strdup_request(s, entry[0], 1);
        const char* typeName;
        if (const char* nil = attr(e, "nil")) {
            if (strcmp(nil, "true") != 0) {
                CAM_LOG(s, 3, CAM_LOG_ERROR, "node '%s' has an invalid xml nil prop", entry[0]);
                return finish(s, doc, ZEL_CAM_RC_ERR_REPLY_MALFORMED);
            }
            typeName = "cam_null_param";
        } else if (const char* null = attr(e, "null")) {
            if (strcmp(null, "1") != 0) {
                CAM_LOG(s, 3, CAM_LOG_ERROR, "node '%s' has an invalid xml null prop", entry[0]);
                return finish(s, doc, ZEL_CAM_RC_ERR_REPLY_MALFORMED);
            }
            typeName = "cam_null_param";
        } else if (const char* type = attr(e, "type")) {
            typeName = type;
        } else {
            typeName = "UNKNOWN";
        }
        p->typeName = cam_mem_strdup_request(s, typeName, 1);
        if (p->name == nullptr || p->typeName == nullptr) {
            CAM_LOG(s, 1, CAM_LOG_ERROR, "Insufficient memory");
            return finish(s, doc, ZEL_CAM_RC_ERR_MEM);
        }
        p->type = (CamParamType)cam_type_from_name(s, typeName);
        s->outParamCount = i + 1;
        CamRetCode rc = make_value(s, p, e, entry);
        if (rc != ZEL_CAM_RC_OK)
            return finish(s, doc, rc);
        cam_mem_free_request(s, entry[0]);
        cam_mem_free_request(s, entry[1]);
        entry[0] = entry[1] = nullptr;
    }
    s->outParamIndex = 0;
    return finish(s, doc, ZEL_CAM_RC_OK);
}
