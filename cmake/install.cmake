# What `cmake --install` puts where (GNUInstallDirs under the prefix), and the Debian
# package made from the same rules (cmake/package.cmake). The Windows program is
# shipped as a zip by scripts/build-windows.sh instead.
if(WIN32)
  return()
endif()
include(GNUInstallDirs)
set(linux_packaging ${CMAKE_SOURCE_DIR}/packaging/linux)

install(TARGETS swipehost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page, written at build time from the usage text's table of flags.
if(NOT CMAKE_CROSSCOMPILING)
  find_program(GZIP_PROGRAM gzip REQUIRED)
  add_executable(man_page ${CMAKE_SOURCE_DIR}/app/man_page.cpp ${CMAKE_SOURCE_DIR}/app/usage.cpp)
  target_link_libraries(man_page PRIVATE sh_base sh_input)
  set(man_page ${CMAKE_BINARY_DIR}/swipehost.1)
  add_custom_command(OUTPUT ${man_page} ${man_page}.gz
    COMMAND man_page ${PROJECT_VERSION} ${man_page}
    COMMAND ${GZIP_PROGRAM} -9 -n -f -k ${man_page}
    DEPENDS man_page
    COMMENT "Writing the manual page swipehost(1)")
  add_custom_target(man_page_file ALL DEPENDS ${man_page}.gz)
  install(FILES ${man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The systemd user unit and the desktop entry. The unit directory is the one systemd's
# user manager searches under the prefix (/usr/lib/systemd/user, /usr/local/lib/...).
set(SWIPEHOST_SYSTEMD_USER_UNIT_DIR lib/systemd/user CACHE STRING "Where the systemd user unit goes (relative: under the prefix)")
configure_file(${linux_packaging}/swipehost.service.in ${CMAKE_BINARY_DIR}/swipehost.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/swipehost.service DESTINATION ${SWIPEHOST_SYSTEMD_USER_UNIT_DIR})
install(FILES ${linux_packaging}/swipehost.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)

# The udev rule that opens /dev/uinput to the user at the seat: installed only with a
# uinput backend, which is the one thing that needs it.
option(SWIPEHOST_INSTALL_UDEV_RULE "Install the udev rule for /dev/uinput" ${SWIPEHOST_INPUT_UINPUT})
set(SWIPEHOST_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING "Where udev rules go (relative: under the prefix)")
if(SWIPEHOST_INSTALL_UDEV_RULE)
  install(FILES ${linux_packaging}/70-swipehost-uinput.rules DESTINATION ${SWIPEHOST_UDEV_RULES_DIR})
endif()

# Documentation: the copyright, the changelog and an example settings file.
set(SWIPEHOST_MAINTAINER "swipehost developers <swipehost@example.org>" CACHE STRING
  "Maintainer named in the package and its changelog")
string(TIMESTAMP SWIPEHOST_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${linux_packaging}/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
if(NOT CMAKE_CROSSCOMPILING)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
    COMMAND ${GZIP_PROGRAM} -9 -n -f -k ${CMAKE_BINARY_DIR}/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/changelog)
  add_custom_target(changelog_file ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
  install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES ${linux_packaging}/copyright ${linux_packaging}/swipehost.conf.example
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
