/* The flat header compiles as C; the layout of its records as C sees it. */
#include <stddef.h>

#include "zel/kor.h"

size_t kor_c_profilparam_size(void) { return sizeof(profilparam_st); }
size_t kor_c_profilparam_port_offset(void) { return offsetof(profilparam_st, sessionDirPort); }
size_t kor_c_profilparam_cipher_offset(void) { return offsetof(profilparam_st, cipherList); }
size_t kor_c_connectoptions_size(void) { return sizeof(connectoptions_st); }
size_t kor_c_enum_size(void) { return sizeof(KorConnectionMode); }
