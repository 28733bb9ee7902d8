#include "zel/camcpp/list.h"

namespace ZEL {

// Base of the list classes, holding the session through ZelAbstract, with defaulted copy and move.
List::List(const Session* session) : ZelAbstract(session) {}
List::List(const List& other) = default;
List::List(List&& other) = default;
List& List::operator=(const List& other) = default;
List& List::operator=(List&& other) = default;
List::~List() {}

} // namespace ZEL
