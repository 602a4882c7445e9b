# What `cmake --install` puts beside the program (the man page, the README, the copyright and
# the changelog) and the Debian package that CPack makes of it: `cpack -G DEB` in a Release build
# folder (scripts/package.sh) writes gemmora_<version>_<arch>.deb.
include(GNUInstallDirs)

# Debian wants manual pages and changelogs compressed, without a time stamp inside (gzip -n), so
# that the same sources give the same package.
set(gemmora_man_page ${CMAKE_CURRENT_BINARY_DIR}/gemmora.1)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/doc/gemmora.1 ${gemmora_man_page} @ONLY)
add_custom_command(
  OUTPUT gemmora.1.gz changelog.gz
  COMMAND gzip -9 -n -c ${gemmora_man_page} > gemmora.1.gz
  COMMAND gzip -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog > changelog.gz
  DEPENDS ${gemmora_man_page} ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the man page and the changelog")
add_custom_target(gemmora_docs ALL DEPENDS gemmora.1.gz changelog.gz)

install(FILES ${CMAKE_CURRENT_BINARY_DIR}/gemmora.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(GEMMORA_MAINTAINER "Gemmora maintainers <maintainers@gemmora.invalid>"
  CACHE STRING "The package's maintainer: a name and a mail address")

set(CPACK_GENERATOR DEB)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/package-only.cmake)
set(CPACK_GEMMORA_STRIP ${CMAKE_STRIP})
set(CPACK_PACKAGE_NAME gemmora)
set(CPACK_PACKAGE_VENDOR "The Gemmora developers")
set(CPACK_PACKAGE_CONTACT "${GEMMORA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "jewellery shop's stock list and bill calculator")
# The long description, in a file of its own so that it is read as it stands: written here as a
# list of lines, CMake would take each ";" for a separator. (Handed to CPack as a file, it would
# be escaped for XML: "'" as "&apos;".)
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/packaging/description CPACK_PACKAGE_DESCRIPTION)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS packaging/description)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries' packages (libc6, libncursesw6, libcrypt1, ...) come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Folders in the package are 0755 whatever the umask of the machine that builds it.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
