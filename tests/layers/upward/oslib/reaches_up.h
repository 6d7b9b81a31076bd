// A platform-layer header that reaches the management library: the include the check refuses.
#pragma once
#include "kbx/kbx.h"
#include "oslib/fine.h"
