# Files installed beside the program: the manual page, the shell completions
# and the changelog. The program itself is installed by src/cli, the
# copyright file by package.cmake.

# Debian puts the zsh completions of packaged software here; other
# distributions look in share/zsh/site-functions.
set(QUORVEL_ZSH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions"
    CACHE STRING "Directory, relative to the prefix, for the zsh completion")

find_program(QUORVEL_GZIP gzip)

# Installs SOURCE into DESTINATION, compressed as NAME.gz when gzip is found.
# Compressed at build time so that `cmake --install` and cpack only copy;
# -n leaves the name and time stamp out, which keeps packages reproducible.
function(quorvel_install_gzipped source name destination)
  if(NOT QUORVEL_GZIP)
    install(FILES "${source}" DESTINATION "${destination}" RENAME "${name}")
    return()
  endif()
  set(dir "${PROJECT_BINARY_DIR}/gzipped")
  add_custom_command(
    OUTPUT "${dir}/${name}.gz"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
    COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${dir}/${name}"
    COMMAND "${QUORVEL_GZIP}" -9nf "${dir}/${name}"
    DEPENDS "${source}"
    COMMENT "Compressing ${name}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "quorvel_gzip_${name}" target)
  add_custom_target(${target} ALL DEPENDS "${dir}/${name}.gz")
  install(FILES "${dir}/${name}.gz" DESTINATION "${destination}")
endfunction()

quorvel_install_gzipped("${PROJECT_SOURCE_DIR}/docs/quorvel.1" quorvel.1 "${CMAKE_INSTALL_MANDIR}/man1")
quorvel_install_gzipped("${PROJECT_SOURCE_DIR}/packaging/changelog" changelog "${CMAKE_INSTALL_DOCDIR}")

install(FILES "${PROJECT_SOURCE_DIR}/completions/quorvel.bash"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
        RENAME quorvel)
install(FILES "${PROJECT_SOURCE_DIR}/completions/_quorvel"
        DESTINATION "${QUORVEL_ZSH_COMPLETION_DIR}")
