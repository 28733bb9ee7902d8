#include "zel/camcpp/split.h"

namespace ZEL {

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            pieces.emplace_back(text, start);
            break;
        }
        pieces.emplace_back(text, start, end - start);
        start = end + 1;
    }
    // A text that starts with the separator gives its empty first piece
    // above; one that is only the separator gives that piece alone.
    return pieces;
}

} // namespace ZEL
