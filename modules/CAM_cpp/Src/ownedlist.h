/*
 * The one rule by which a list releases the objects it owns, and the deep
 * copy of such a sequence. Private to the library (and its tests): every
 * owning list keeps its elements in a std::vector<T*> and calls these.
 */
#ifndef ZEL_CAMCPP_OWNEDLIST_H
#define ZEL_CAMCPP_OWNEDLIST_H

#include <vector>

namespace ZEL {
namespace owned {

// Walks the sequence from the first element to the last, deletes each
// non-null element once through its virtual destructor, then releases the
// storage: the sequence is empty afterwards. The walk neither empties nor
// reorders the sequence while it runs.
template <class T>
void release(std::vector<T*>& sequence)
{
    for (T* element : sequence)
        delete element;  // null entries are skipped (deleting null does nothing)
    std::vector<T*>().swap(sequence);
}

// A sequence of new copies, one per element, in order (null stays null),
// made by clone(const T*) -> T*. If a copy fails, the copies made so far are
// released and the failure goes on: no element is ever owned twice.
template <class T, class Clone>
std::vector<T*> copy(const std::vector<T*>& source, Clone clone)
{
    std::vector<T*> result;
    result.reserve(source.size());
    try {
        for (T* element : source)
            result.push_back(element ? clone(static_cast<const T*>(element)) : nullptr);
    } catch (...) {
        release(result);
        throw;
    }
    return result;
}

} // namespace owned
} // namespace ZEL

#endif
