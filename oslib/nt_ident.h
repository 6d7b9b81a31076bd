// nt_ident: Windows accounts as Unix users.
#pragma once

// 1 when the process user belongs to the DBSA group (decided once per process from the
// process token), else 0; 0 also while the identity start-up has not succeeded.
int nt_is_dbsa_member(void);
