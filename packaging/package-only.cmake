# Run by CPack on its staging folder, after the install and before the packages are put together
# (never by `cmake --install`): what only the Debian packages carry or do. Each component is
# staged in a folder of its own.
set(program ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/program${CPACK_PACKAGING_INSTALL_PREFIX})
set(pgsql ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/pgsql${CPACK_PACKAGING_INSTALL_PREFIX})

# Stripped as Debian's own packages are: the symbols, and the compilers' notes besides.
file(GLOB_RECURSE modules ${pgsql}/*.so ${program}/*.so)
execute_process(
  COMMAND ${CPACK_GEMMORA_STRIP} --remove-section=.comment --remove-section=.note
          ${program}/bin/gemmora
  COMMAND ${CPACK_GEMMORA_STRIP} --strip-unneeded --remove-section=.comment --remove-section=.note
          ${modules}
  COMMAND_ERROR_IS_FATAL ANY)

# Debian compresses documents of more than 4 kB; the README is one.
execute_process(COMMAND gzip -9 -n ${program}/share/doc/gemmora/README.md
  COMMAND_ERROR_IS_FATAL ANY)

set(overrides ${program}/share/lintian/overrides)
file(MAKE_DIRECTORY ${overrides})
file(COPY_FILE ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides ${overrides}/gemmora)
file(CHMOD ${overrides}/gemmora PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
