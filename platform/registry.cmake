# sh_registry: the current user's registry values. On POSIX they come from a registry
# export file, read through a platform-independent parser.
if(WIN32)
  set(SH_REGISTRY_SOURCES ${PLATFORM_DIR}/registry.cpp)
else()
  set(SH_REGISTRY_SOURCES ${PLATFORM_DIR}/registry.cpp ${PLATFORM_DIR}/reg_file.cpp)
endif()
add_library(sh_registry STATIC ${SH_REGISTRY_SOURCES})
target_link_libraries(sh_registry PUBLIC sh_base)
