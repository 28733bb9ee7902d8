/*
 * The skeleton every interface of the object interface shares: a default
 * constructor and a copy constructor that copy no state, a copy assignment
 * that changes nothing, and a public virtual destructor with an empty body,
 * declared after the interface's operations:
 *
 *   class ZEL_EXPORT IThing {
 *   public:
 *       ZEL_INTERFACE(IThing)
 *       virtual int getValue() const = 0;
 *       virtual ~IThing();
 *   };
 *
 * and once, in the class's source, ZEL_INTERFACE_BODY(IThing) defines the
 * four (out of line, so that they are exported with the interface).
 */
#ifndef ZEL_CAMCPP_INTERFACE_H
#define ZEL_CAMCPP_INTERFACE_H

#include "zel/zel_common.h"

#define ZEL_INTERFACE(I) \
    I();                 \
    I(const I&);         \
    I& operator=(const I&);

#define ZEL_INTERFACE_BODY(I)                      \
    I::I() {}                                      \
    I::I(const I&) {}                              \
    I& I::operator=(const I&) { return *this; }    \
    I::~I() {}

#endif
