// vx_collate: collation of a locale: the choice of its compare and sort-key operations.
#pragma once

struct VxLocale;

// Sets the locale's op_strcoll, op_strncoll and op_strxfrm from its COLLATE data.
void vx_choose_collate_ops(VxLocale *locale);
