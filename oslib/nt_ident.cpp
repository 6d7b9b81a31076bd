// nt_ident: Windows accounts as Unix users (see nt_ident.h).
#include "oslib/nt_ident.h"

int nt_is_dbsa_member(void) { return 0; }
