/*
 * Actions of the probe's `obj` subcommand (objects.cpp) that live in other
 * source files: each registers itself by name, and the action loop runs it
 * on its object when a word is none of its own actions.
 *
 *   const probe::ObjActionRegistration findAction("find", objFind);
 */
#ifndef ZEL_CAMCPP_PROBE_OBJECTS_H
#define ZEL_CAMCPP_PROBE_OBJECTS_H

#include <string>

#include "zel/camcpp/camcpp.h"

namespace probe {

// An action of `obj` that lives in another source file: the loop's object,
// the whole command line, i at the action's name, left at its last argument
// (also when it throws).
using ObjAction = void (*)(ZEL::ArchiveObject& o, int argc, char** argv, int& i);

struct ObjActionRegistration {
    ObjActionRegistration(const char* name, ObjAction run);
};

// The action registered under that name, or null.
ObjAction objAction(const std::string& name);

} // namespace probe

#endif
