# What `cmake --install` puts beside the program (the man page, the README, the copyright and
# the changelog) and the Debian packages that CPack makes of it: `cpack -G DEB` in a Release
# build folder (scripts/package.sh) writes two binary packages from the one build, as Debian
# splits a program from an optional part that needs more libraries:
#   gemmora_<version>_<arch>.deb        the program, its man page and documents (component
#                                       "program")
#   gemmora-pgsql_<version>_<arch>.deb  the database engine's module, which alone links libpq
#                                       (component "pgsql"); it depends on gemmora of the same
#                                       version, so that a shop with one counter installs
#                                       neither it nor libpq.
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

install(FILES ${CMAKE_CURRENT_BINARY_DIR}/gemmora.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT program)
install(FILES README.md packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT program)
# Every Debian package carries its own copyright and changelog.
install(FILES packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/gemmora-pgsql COMPONENT pgsql)

set(GEMMORA_MAINTAINER "Gemmora maintainers <maintainers@gemmora.invalid>"
  CACHE STRING "The package's maintainer: a name and a mail address")

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program pgsql)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME gemmora)
set(CPACK_DEBIAN_PGSQL_PACKAGE_NAME gemmora-pgsql)
set(CPACK_DEBIAN_PGSQL_PACKAGE_DEPENDS "gemmora (= ${PROJECT_VERSION})")
# The tags' letters: the font the PDF asks for, which holds every character of code page 437
# (dpkg-shlibdeps finds the libraries, not a font).
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_PGSQL_PACKAGE_SECTION misc)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/package-only.cmake)
set(CPACK_GEMMORA_STRIP ${CMAKE_STRIP})
set(CPACK_PACKAGE_NAME gemmora)
set(CPACK_PACKAGE_VENDOR "The Gemmora developers")
set(CPACK_PACKAGE_CONTACT "${GEMMORA_MAINTAINER}")
# Each package's summary is the first line of its description: CPack would put one summary
# above both if CPACK_PACKAGE_DESCRIPTION_SUMMARY were set.
set(gemmora_summary "jewellery shop's stock list and bill calculator")
set(gemmora_pgsql_summary "jewellery shop's stock list: the database engine")
# The long description, in a file of its own so that it is read as it stands: written here as a
# list of lines, CMake would take each ";" for a separator. (Handed to CPack as a file, it would
# be escaped for XML: "'" as "&apos;".)
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/packaging/description CPACK_PACKAGE_DESCRIPTION)
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/packaging/description-pgsql gemmora_pgsql_description)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "${gemmora_summary}\n${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PGSQL_DESCRIPTION "${gemmora_pgsql_summary}\n${gemmora_pgsql_description}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS packaging/description
  packaging/description-pgsql)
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
