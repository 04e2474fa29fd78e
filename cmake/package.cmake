# The Debian package (cpack -G DEB, run by scripts/package.sh): the install rules under
# /usr, stripped, with the dependencies found by dpkg-shlibdeps from the program's
# shared libraries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME swipehost)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "use a phone as the mouse and keyboard of the desktop")
# The summary above is the first line; CPack indents these lines and marks the empty one.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "swipehost listens on one TCP port for WebSocket connections (plain and TLS on
the same port) from its own touchpad page, opened in the phone's browser, and
injects the commands the page sends as real mouse and keyboard input: clicks,
cursor motion, wheel scrolling tuned to the application under the cursor, and
zoom.

The package holds the program, its manual page, a systemd user unit that
starts it with the graphical session and a desktop entry.")
set(CPACK_PACKAGE_CONTACT "${SWIPEHOST_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SWIPEHOST_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The .local name of the desktop in the printed address needs an mDNS responder.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon, libnss-mdns")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
