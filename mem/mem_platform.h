// The memory operations table the locked RAM block uses (declared by the platform
// layer in platform/memory.h), and the installing of another table for tests.
#pragma once
#include "platform/memory.h"

// The table in use; the default until another one is installed.
const mem_platform_t* mem_platform();
// Installs a table (null: the default again) and returns the one it replaces.
const mem_platform_t* mem_platform_install(const mem_platform_t* table);
