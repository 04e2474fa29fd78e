// SH_EXPORT marks a function that the program's image exports by its name.
#pragma once
#include "platform_export.h"
