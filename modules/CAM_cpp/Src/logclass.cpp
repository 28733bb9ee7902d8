/*
 * Gives the log interface a default body in which every severity method ignores its context and
 * text, so a subclass overrides only the levels it needs.
 */
#include "zel/camcpp/logclass.h"

namespace ZEL {

ILogClass::ILogClass() {}
ILogClass::ILogClass(const ILogClass&) {}
ILogClass& ILogClass::operator=(const ILogClass&) { return *this; }
ILogClass::~ILogClass() {}

void ILogClass::debug(void const*, char const*) const {}
void ILogClass::information(void const*, char const*, char const*) const {}
void ILogClass::information(void const*, char const*) const {}
void ILogClass::warning(void const*, char const*, char const*) const {}
void ILogClass::warning(void const*, char const*) const {}
void ILogClass::error(void const*, char const*, char const*) const {}

} // namespace ZEL
