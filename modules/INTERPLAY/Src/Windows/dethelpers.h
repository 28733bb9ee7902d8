// Small helpers the requests' sources share.
#ifndef ZEL_INTERPLAY_DETHELPERS_H
#define ZEL_INTERPLAY_DETHELPERS_H

#include <memory>
#include <string>

namespace dethelpers {

// An object of the object interface that one scope owns and deletes.
template <class T>
struct Deleter {
    void operator()(T* p) const { delete p; }
};
template <class T>
using Owned = std::unique_ptr<T, Deleter<T>>;

// A C text as a string; the null text gives the empty one.
inline std::string text(const char* s) { return s ? std::string(s) : std::string(); }

} // namespace dethelpers

#endif
