/*
 * The filter of a search below an archive object: the SQL condition the
 * server runs over OBJECT joined with the object's current INSTANCE, built
 * from the eleven criteria of searchByCriteria, and whether it names the
 * INSTANCE table. A pure function, so that the unit table, the fuzz target
 * and the object share it. Private to the library.
 *
 *   searchfilter::Criteria c;
 *   c.pattern = "*.txt";
 *   c.minSize = 100;
 *   c.files = ZEL_TRUE;
 *   searchfilter::Filter f = searchfilter::build(c);
 *   // f.text: UPPER(OBJECT.O_NAME) LIKE '%.TXT' ESCAPE '\' AND I_OS_SIZE >= 100
 *   //         AND OBJECT.O_TYPE IN (1);   f.instanceTable: true
 *
 * The name pattern is one SQL literal whatever it holds: every single quote
 * in it is doubled, so a quote the caller types matches a quote in a name
 * and never ends the literal. "*" and "?" become LIKE's "%" and "_"; a "%"
 * or "_" the caller types stays a wildcard, and "\" is the escape character
 * the clause names (a "\" before the closing quote escapes nothing there:
 * the quote doubling keeps the literal's end where it is).
 */
#ifndef ZEL_CAMCPP_SEARCHFILTER_H
#define ZEL_CAMCPP_SEARCHFILTER_H

#include <stdint.h>

#include <string>

#include "zel/zel_common.h"

namespace ZEL {
namespace searchfilter {

struct Criteria {
    const char* pattern = nullptr;           // null: no name clause
    ZEL_bool_t caseSensitive = ZEL_FALSE;    // non-zero: the name as typed
    uint64_t minSize = 0;                    // 0: no bound
    uint64_t maxSize = 0;                    // 0: no bound
    ZEL_bool_t files = ZEL_FALSE;            // each type wanted when exactly 1
    ZEL_bool_t dirs = ZEL_FALSE;
    ZEL_bool_t folders = ZEL_FALSE;          // also selects the root type
    int64_t backupFrom = 0;                  // 0: no bound (each date below)
    int64_t backupBefore = 0;
    int64_t createdFrom = 0;
    int64_t createdBefore = 0;
};

struct Filter {
    std::string text;
    bool instanceTable = false;  // the table list holds "INSTANCE"
};

// The pattern as a LIKE literal's body: ASCII letters upper-cased unless the
// match is case-sensitive, "*" -> "%", "?" -> "_", every "'" doubled.
inline std::string likeBody(const char* pattern, bool caseSensitive)
{
    std::string out;
    for (const char* p = pattern; *p != '\0'; ++p) {
        char c = *p;
        if (!caseSensitive && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c == '*')
            c = '%';
        else if (c == '?')
            c = '_';
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out;
}

inline Filter build(const Criteria& c)
{
    Filter f;
    auto join = [&f](const std::string& clause) {
        if (!f.text.empty())
            f.text += " AND ";
        f.text += clause;
    };
    if (c.pattern != nullptr) {
        const bool exact = c.caseSensitive != ZEL_FALSE;
        join(std::string(exact ? "OBJECT.O_NAME" : "UPPER(OBJECT.O_NAME)") + " LIKE '" +
             likeBody(c.pattern, exact) + "' ESCAPE '\\'");
    }
    if (c.minSize != 0 || c.maxSize != 0) {
        std::string clause;
        if (c.minSize != 0)
            clause = "I_OS_SIZE >= " + std::to_string(c.minSize);
        if (c.minSize != 0 && c.maxSize != 0)
            clause += " AND ";
        if (c.maxSize != 0)
            clause += "I_OS_SIZE <= " + std::to_string(c.maxSize);
        join(clause);
        f.instanceTable = true;
    }
    if (c.files == ZEL_TRUE || c.dirs == ZEL_TRUE || c.folders == ZEL_TRUE) {
        std::string list;
        auto add = [&list](const char* type) {
            if (!list.empty())
                list += ",";
            list += type;
        };
        if (c.folders == ZEL_TRUE)
            add("0");
        if (c.files == ZEL_TRUE)
            add("1");
        if (c.dirs == ZEL_TRUE)
            add("2");
        if (c.folders == ZEL_TRUE)
            add("3");
        join("OBJECT.O_TYPE IN (" + list + ")");
    }
    auto range = [&](const char* column, int64_t from, int64_t before) {
        if (from == 0 && before == 0)
            return;
        std::string clause = "( ";
        if (from != 0)
            clause += std::string(column) + " >= " + std::to_string(from);
        if (from != 0 && before != 0)
            clause += " AND ";
        if (before != 0)
            clause += std::string(column) + " < " + std::to_string(before);
        join(clause + " )");
        f.instanceTable = true;
    };
    range("INSTANCE.I_BCK_DATE", c.backupFrom, c.backupBefore);
    range("INSTANCE.I_OS_CTIME", c.createdFrom, c.createdBefore);
    return f;
}

} // namespace searchfilter
} // namespace ZEL

#endif
