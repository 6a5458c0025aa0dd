# Files installed beside the program: the manual page and the shell
# completions. The program itself is installed by src/cli.

# Debian puts the zsh completions of packaged software here; other
# distributions look in share/zsh/site-functions.
set(QUORVEL_ZSH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions"
    CACHE STRING "Directory, relative to the prefix, for the zsh completion")

set(_quorvel_man_source "${PROJECT_SOURCE_DIR}/docs/quorvel.1")
find_program(QUORVEL_GZIP gzip)
if(QUORVEL_GZIP)
  # Compressed at build time so that `cmake --install` and cpack only copy.
  # -n leaves the name and time stamp out, which keeps packages reproducible.
  set(_quorvel_man_page "${PROJECT_BINARY_DIR}/docs/quorvel.1.gz")
  add_custom_command(
    OUTPUT "${_quorvel_man_page}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/docs"
    COMMAND ${CMAKE_COMMAND} -E copy "${_quorvel_man_source}" "${PROJECT_BINARY_DIR}/docs/quorvel.1"
    COMMAND "${QUORVEL_GZIP}" -9nf "${PROJECT_BINARY_DIR}/docs/quorvel.1"
    DEPENDS "${_quorvel_man_source}"
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(quorvel_man_page ALL DEPENDS "${_quorvel_man_page}")
else()
  set(_quorvel_man_page "${_quorvel_man_source}")
endif()

install(FILES "${_quorvel_man_page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${PROJECT_SOURCE_DIR}/completions/quorvel.bash"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
        RENAME quorvel)
install(FILES "${PROJECT_SOURCE_DIR}/completions/_quorvel"
        DESTINATION "${QUORVEL_ZSH_COMPLETION_DIR}")
