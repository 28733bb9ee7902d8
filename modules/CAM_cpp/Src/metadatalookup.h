/*
 * The engine's look-up of one criterion, with "nothing matched" told apart
 * from a refused command (which may carry the same code): null after the
 * information line. Private to the library.
 */
#ifndef ZEL_CAMCPP_METADATALOOKUP_H
#define ZEL_CAMCPP_METADATALOOKUP_H

#include "zel/camcpp/metadata.h"
#include "zel/cam/cam_commands.h"

namespace ZEL {

class Session;

namespace metadatalookup {

Metadata* byName(Session* session, CAMStrSearchCriteria** criteria);

} // namespace metadatalookup
} // namespace ZEL

#endif
