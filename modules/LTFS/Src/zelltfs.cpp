/*
 * Package initialisation entry point of the library, which does nothing.
 */
#include "zel/ltfs/zelltfs.h"

void LtfsInitPackage(void) {}
