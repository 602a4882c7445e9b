# Run by CPack on its staging folder, after the install and before the package is put together
# (never by `cmake --install`): what only the Debian package carries or does.
set(staged ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})

# Stripped as Debian's own packages are: the symbols, and the compilers' notes besides.
execute_process(
  COMMAND ${CPACK_GEMMORA_STRIP} --remove-section=.comment --remove-section=.note
          ${staged}/bin/gemmora
  COMMAND_ERROR_IS_FATAL ANY)

# Debian compresses documents of more than 4 kB; the README is one.
execute_process(COMMAND gzip -9 -n ${staged}/share/doc/gemmora/README.md COMMAND_ERROR_IS_FATAL ANY)

set(overrides ${staged}/share/lintian/overrides)
file(MAKE_DIRECTORY ${overrides})
file(COPY_FILE ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides ${overrides}/gemmora)
file(CHMOD ${overrides}/gemmora PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
