/* Ltfs_ILoggable lives beside the logger it holds. */
#include "Ltfs_Logger.h"
