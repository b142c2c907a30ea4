# The Debian package, made by CPack from the install rules (cpack -G DEB in a
# native build folder; tools/dist.sh does it for tools/dev.sh dist).
if(WIN32 OR SCRIVELLE_FUZZ)
    return()
endif()

set(SCRIVELLE_MAINTAINER "Scrivelle developers <dev@scrivelle.invalid>" CACHE STRING
    "The Debian package's maintainer, \"Name <address>\"")

# What Debian wants in every package's doc folder: a copyright file, here in
# the machine-readable format with LICENSE's text, and the package's own
# changelog, pointing at CHANGELOG.md.
set(deb_dir ${CMAKE_BINARY_DIR}/debian)
string(REGEX REPLACE "^Copyright \\(c\\) " "" SCRIVELLE_COPYRIGHT_HOLDER "${SCRIVELLE_COPYRIGHT}")
file(READ ${CMAKE_SOURCE_DIR}/LICENSE license)
# Debian's form of a licence text: after the first two lines (the title and
# a blank line), each line indented by one space and blank lines as " .".
string(REGEX REPLACE "^[^\n]*\n\n" "" license "${license}")
string(REGEX REPLACE "\n+$" "" license "${license}")
string(REPLACE "\n" "\n " license " ${license}")
string(REGEX REPLACE "\n \n" "\n .\n" license "${license}")
string(REGEX REPLACE "\n \n" "\n .\n" SCRIVELLE_LICENSE_TEXT "${license}")
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/copyright.in ${deb_dir}/copyright @ONLY)
execute_process(COMMAND date -R -u -d "${SCRIVELLE_RELEASE_DATE} 12:00"
    OUTPUT_VARIABLE SCRIVELLE_DEB_DATE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${deb_dir}/changelog @ONLY)
execute_process(COMMAND gzip -9n -c ${deb_dir}/changelog OUTPUT_FILE ${deb_dir}/changelog.gz
    COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${deb_dir}/copyright ${deb_dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/scrivelle)
# lintian's remarks that are meant, each with its reason.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME scrivelle)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME scrivelle)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Scrivelle authors")
set(CPACK_PACKAGE_CONTACT "${SCRIVELLE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pen-stroke picture effect: command line and GIMP plug-in")
set(CPACK_PACKAGE_DESCRIPTION
"Scrivelle redraws a picture as short pen strokes running in one of four
directions (horizontal, vertical, falling or rising diagonal). Each stroke
ends early where the tone changes sharply and is painted in one of two
colours, dark strokes in one and light strokes in the other; a brightness
setting shifts the tones, and a seed makes the same settings give the same
picture.

This package holds the scrivelle command line, which renders PNG, JPEG,
WebP, TIFF, BMP and GIF pictures one at a time or in batches, and the GIMP
2.10 plug-in, listed under Filters > Artistic > Scrivelle for every user.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_ENHANCES gimp)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/cpack)
include(CPack)
