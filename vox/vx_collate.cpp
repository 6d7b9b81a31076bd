// vx_collate: the choice of a locale's collation operations.
#include "vox/vx_collate.h"

#include "vox/vx_locale.h"

void vx_choose_collate_ops(VxLocale *l) {
  l->op_strcoll = nullptr;
  l->op_strncoll = nullptr;
  l->op_strxfrm = nullptr;
}
