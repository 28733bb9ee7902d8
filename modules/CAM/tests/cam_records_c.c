/* The record header as a C program sees it: included after the C library's,
 * libxml2's and libcurl's headers, with its tables read back through the
 * shared library. */
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <math.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlmemory.h>
#include <libxml/xpath.h>

#include "zel/cam/cam_records.h"

static int failures;

#define CHECK(cond)                                                     \
    do {                                                                \
        if (!(cond)) {                                                  \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond);  \
            failures++;                                                 \
        }                                                               \
    } while (0)

int main(void)
{
    /* Members by kind, in id order, under their C names. */
    CHECK(sizeof(CAMStr_AER) == 24);
    /* URI comes first, so TimeT at 8 and Size at 16 put the two integers in id order right after
       it, and the size of 24 leaves no room for padding or extra members. */
    CHECK(offsetof(CAMStr_AER, TimeT) == 8 && offsetof(CAMStr_AER, Size) == 16);
    CHECK(CAMZero_AER.URI == NULL);
    /* Each member of a zero record holds its kind's unset value: 0x8000000000000001 for 64-bit,
       0x80000001 for 32-bit, -127 for booleans and null for strings. */
    CHECK(CAMZero_AER.TimeT == (int64_t)0x8000000000000001ULL);
    CHECK(CAMZero_Host.col_permission_open == (int32_t)0x80000001U);
    CHECK(CAMZero_Job.col_J_PROGRESSION == (int32_t)0x80000001U);
    CHECK(CAMZero_Job.J_CHECKING == -127);
    CHECK(CAMZero_KVB_SESSION.UNDERSCORE == (int32_t)0x80000001U);
    CHECK(CAMZero_DBInfo_General.DB_VERSION___D == NULL);
    /* Column names differ from C names: column "_permission_open" is member col_permission_open,
       at id 29. */
    CHECK(strcmp(CAMNumtoName_Host[29], "_permission_open") == 0);
    CHECK(strcmp(CAMNumtoName_Queue[66], "APP_NODE") == 0);
    /* CAMAllQueueField lists ids 0 to 66 for Queue's 67 fields, then the end marker. */
    CHECK(CAMAllQueueField[66] == 66 && CAMAllQueueField[67] == CAM_FIELD_LIST_END);
    /* Media has 65 fields, so its 66 name entries end with one NULL. */
    CHECK(sizeof(CAMNumtoName_Media) / sizeof(CAMNumtoName_Media[0]) == 66);
    CHECK(CAMNumtoName_Media[65] == NULL);
    /* Any failed CHECK gives exit status 1 after every check has run and been reported. */
    if (failures) return 1;
    puts("record header: C view consistent");
    return 0;
}
