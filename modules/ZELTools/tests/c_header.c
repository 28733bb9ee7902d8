/* The library's header compiled as C, as a front end written in C includes
 * it: prints the record's size and offsets for the ctypes suite to compare
 * with its own layout. */
#include <stddef.h>
#include <stdio.h>

#include "zel/zeltools/zeltools.h"

int main(void)
{
    printf("size %zu\n", sizeof(ToolsFileInfo));
    printf("type %zu size %zu attributes %zu spareWord %zu extendedInfo %zu icon %zu\n",
           offsetof(ToolsFileInfo, type), offsetof(ToolsFileInfo, size),
           offsetof(ToolsFileInfo, attributes), offsetof(ToolsFileInfo, spareWord),
           offsetof(ToolsFileInfo, extendedInfo), offsetof(ToolsFileInfo, icon));
    printf("accessTime %zu modificationTime %zu changeTime %zu owner %zu group %zu driveRoot %zu "
           "endMarker %zu\n",
           offsetof(ToolsFileInfo, accessTime), offsetof(ToolsFileInfo, modificationTime),
           offsetof(ToolsFileInfo, changeTime), offsetof(ToolsFileInfo, owner),
           offsetof(ToolsFileInfo, group), offsetof(ToolsFileInfo, driveRoot),
           offsetof(ToolsFileInfo, endMarker));
    printf("fsinfo %zu fsinfoex %zu fsvalues %zu splitpath %zu splitvalues %zu splitshort %zu "
           "splittext %zu\n",
           sizeof(ToolsFsInfo), sizeof(ToolsFsInfoEx), offsetof(ToolsFsInfo, values),
           sizeof(ToolsSplitPath), offsetof(ToolsSplitPath, values),
           offsetof(ToolsSplitPath, shortText), offsetof(ToolsSplitPath, path));
    printf("marker %lld\n", (long long)TOOLS_FILE_INFO_END_MARKER);
    printf("codes %d %d %d\n", (int)TOOLS_RC_NO_MORE_ITEMS, (int)TOOLS_RC_ERR_WSA_STARTUP,
           (int)TOOLS_RC_ERR_SQM);
    return sizeof(ToolsRetCode) == 4 ? 0 : 1;
}
