/* Ltfs_ILoggable lives beside the logger it holds. */
#include "zel/ltfs/Ltfs_Logger.h"
