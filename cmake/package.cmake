# The Debian package, built with `cpack` in the build directory.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Quorvel")
set(CPACK_PACKAGE_CONTACT "Quorvel developers <developers@quorvel.com>")
# Where security problems go. The package's copyright file names it, and so
# does SECURITY.md (the packaging test checks that they agree).
set(QUORVEL_SECURITY_CONTACT "security@quorvel.com")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack puts the summary above this text as the first line of the field.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "quorvel signs in to a Quorvel account, lists the service's exit nodes,
selects one and brings an AmneziaWG tunnel to it up and down.

The tunnel is driven with the AmneziaWG tools awg and awg-quick, which are
not packaged in Debian: install them separately before connecting.")

# dpkg-shlibdeps only sees the libraries the program links against. libcurl
# is opened with dlopen on the first request to the service, so it is named
# here; sudo is how the tunnel commands gain root rights.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS libcurl4)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS sudo)

# The machine-readable copyright file that Debian asks of every package.
configure_file("${PROJECT_SOURCE_DIR}/packaging/copyright.in" "${PROJECT_BINARY_DIR}/copyright" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/copyright" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

include(CPack)
