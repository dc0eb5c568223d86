# Debian package of the two tools, their manual pages and the copyright file:
# `cpack -G DEB` in a build folder.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "qel-beautifier")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "qel-beautifier developers")
set(CPACK_PACKAGE_CONTACT "qel-beautifier developers <maintainers@qel-beautifier.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${PROJECT_HOMEPAGE_URL}")
# The MIT licence; in the package it is /usr/share/doc/qel-beautifier/copyright,
# in Debian's machine-readable form (cmake/debian-copyright, installed by the
# top CMakeLists.txt).
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_DESCRIPTION
    "qel-beautifier asks on the console for pairs of source and destination files and\n\
rewrites each C source: one statement, brace or preprocessor line per line, braces\n\
around single-statement bodies, tab indentation by brace depth, and, on request,\n\
an author signature block and skeleton comment lines above loops and conditions.\n\
qel-format does the same from the command line, for editors, scripts, commit\n\
hooks and CI: files and folders in place, to standard output, as a check or a diff.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
# Without dpkg-shlibdeps the runtime libraries of a g++ build are named by hand.
find_program(QEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QEL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)
