# The release's one version is project()'s (PROJECT_VERSION). Everything that
# shows it takes it from here: the command line's --version, the VERSIONINFO
# resources of scrivelle.dll and scrivelle.exe, the GIMP plug-in's
# registration, the packages' file names.
#
# The release date is the heading of this version's entry in CHANGELOG.md,
# "## 1.0.0 (2027-01-03)"; the copyright line is LICENSE's. A version with no
# entry there stops the configure step.
file(STRINGS ${CMAKE_SOURCE_DIR}/CHANGELOG.md release_heading
    REGEX "^## ${PROJECT_VERSION} \\([0-9]+-[0-9]+-[0-9]+\\)$")
if(NOT release_heading MATCHES "\\(([0-9]+-[0-9]+-[0-9]+)\\)")
    message(FATAL_ERROR "CHANGELOG.md has no entry \"## ${PROJECT_VERSION} (YYYY-MM-DD)\"")
endif()
set(SCRIVELLE_RELEASE_DATE ${CMAKE_MATCH_1})
file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE SCRIVELLE_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)

set(SCRIVELLE_VERSION_DIR ${CMAKE_BINARY_DIR}/version)
configure_file(${CMAKE_CURRENT_LIST_DIR}/scrivelle_version.h.in
    ${SCRIVELLE_VERSION_DIR}/scrivelle_version.h @ONLY)
# For scripts that name the packages: the version alone, one line.
file(WRITE ${CMAKE_BINARY_DIR}/scrivelle-version.txt "${PROJECT_VERSION}\n")

add_library(scrivelle_version INTERFACE)
target_include_directories(scrivelle_version INTERFACE ${SCRIVELLE_VERSION_DIR})

# Included at the end of the top-level CMakeLists: it attaches the version to
# the targets that show it.
if(TARGET scrivelle_gimp)
    target_link_libraries(scrivelle_gimp PRIVATE scrivelle_version)
endif()

# A VERSIONINFO resource for each win32 binary a user gets, beside the
# resources the module already holds: an object of its own, so that those
# stay as they are.
if(WIN32)
    set_property(SOURCE ${CMAKE_SOURCE_DIR}/resources/version.rc APPEND PROPERTY
        OBJECT_DEPENDS ${SCRIVELLE_VERSION_DIR}/scrivelle_version.h)
    foreach(binary IN ITEMS scrivelle scrivelle_tool)
        add_library(${binary}_versioninfo OBJECT ${CMAKE_SOURCE_DIR}/resources/version.rc)
        target_include_directories(${binary}_versioninfo PRIVATE ${SCRIVELLE_VERSION_DIR})
        target_sources(${binary} PRIVATE $<TARGET_OBJECTS:${binary}_versioninfo>)
    endforeach()
    target_compile_definitions(scrivelle_tool_versioninfo PRIVATE SCRIVELLE_VERSION_EXE)
endif()
