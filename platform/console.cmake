# sh_console: the console object with its hooks, over the platform's console layer.
if(WIN32)
  set(SH_CONSOLE_PLATFORM_SOURCES ${PLATFORM_DIR}/console.cpp)
else()
  set(SH_CONSOLE_PLATFORM_SOURCES
    ${PLATFORM_DIR}/console.cpp
    ${PLATFORM_DIR}/console_control.cpp
    ${PLATFORM_DIR}/console_input_wait.cpp
    ${PLATFORM_DIR}/terminal_mode.cpp
    ${PLATFORM_DIR}/terminal_keys.cpp)
endif()
add_library(sh_console STATIC ${CMAKE_SOURCE_DIR}/app/console.cpp ${CMAKE_CURRENT_SOURCE_DIR}/control_handlers.cpp
  ${SH_CONSOLE_PLATFORM_SOURCES})
target_link_libraries(sh_console PUBLIC sh_base)
