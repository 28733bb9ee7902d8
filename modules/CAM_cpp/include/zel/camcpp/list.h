/*
 * ZEL::List: the base of every list of server objects. It holds no elements
 * itself: each list class keeps its own sequence (as a rule pointers to
 * objects it owns, deleted first to last when the list goes, see
 * Src/ownedlist.h) and implements getCount as its number of elements.
 * Copies and assignments of the base copy the Session pointer only.
 */
#ifndef ZEL_CAMCPP_LIST_H
#define ZEL_CAMCPP_LIST_H

#include <stdint.h>

#include "zel/camcpp/zelabstract.h"

namespace ZEL {

class ZEL_EXPORT List : public ZelAbstract {
public:
    List(const Session* session = nullptr);
    List(const List& other);
    List(List&& other);
    List& operator=(const List& other);
    List& operator=(List&& other);

    virtual uint64_t getCount() const = 0;
    virtual ~List();
};

} // namespace ZEL

#endif
