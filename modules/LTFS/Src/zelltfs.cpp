#include "zelltfs.h"

void LtfsInitPackage(void) {}
