// An archive's path expression: ECMAScript, case-sensitive, matched against
// the whole path. It is compiled in the polynomial mode of the standard
// library's matcher, which keeps no frame per character of the path, so a
// path of 32,767 characters cannot exhaust the stack. That mode does not
// serve back-references: an expression holding one ("\\1" to "\\9") is
// matched by the ordinary mode.
#ifndef ZEL_CAMCPP_PATHEXPRESSION_H
#define ZEL_CAMCPP_PATHEXPRESSION_H

#include <optional>
#include <regex>
#include <string>

namespace ZEL {

class PathExpression {
public:
    // Throws std::regex_error for a text that is no expression.
    explicit PathExpression(const std::string& text) : m_plain(text, std::regex::ECMAScript)
    {
#ifdef __GLIBCXX__
        if (!hasBackReference(text))
            m_fast.emplace(text, std::regex::ECMAScript | std::regex_constants::__polynomial);
#endif
    }

    bool matches(const std::string& path) const { return std::regex_match(path, m_fast ? *m_fast : m_plain); }

    // Whether an escape of the text is a back-reference (a backslash and a
    // digit 1 to 9).
    static bool hasBackReference(const std::string& text)
    {
        for (size_t i = 0; i + 1 < text.size(); ++i) {
            if (text[i] != '\\')
                continue;
            if (text[i + 1] >= '1' && text[i + 1] <= '9')
                return true;
            ++i; // the escaped character
        }
        return false;
    }

private:
    std::regex m_plain;
    std::optional<std::regex> m_fast;
};

} // namespace ZEL

#endif
