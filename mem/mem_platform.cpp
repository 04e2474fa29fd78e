#include "mem/mem_platform.h"

static const mem_platform_t* current_table = &mem_platform_default;

const mem_platform_t* mem_platform() { return current_table; }

const mem_platform_t* mem_platform_install(const mem_platform_t* table) {
  const mem_platform_t* previous = current_table;
  current_table = table ? table : &mem_platform_default;
  return previous;
}
