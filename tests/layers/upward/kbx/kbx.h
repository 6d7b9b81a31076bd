// The management library may include the platform layer.
#pragma once
#include "oslib/reaches_up.h"
