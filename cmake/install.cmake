# Install rules of the native build (cmake --install, and the .deb made from
# them): the program, its manual page, the GIMP plug-in where GIMP's
# development files are found, and the documents.
if(WIN32 OR SCRIVELLE_FUZZ)
    return()
endif()
include(GNUInstallDirs)
# Installing (and so CPack) needs only what it installs built, not every
# test: tools/dev.sh dist builds just those targets.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS scrivelle_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page, made from the program's own help once it is built.
set(SCRIVELLE_MAN_PAGE ${CMAKE_BINARY_DIR}/man/scrivelle.1)
add_custom_command(OUTPUT ${SCRIVELLE_MAN_PAGE}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/make-man.sh $<TARGET_FILE:scrivelle_tool>
        ${PROJECT_VERSION} ${SCRIVELLE_RELEASE_DATE} > ${SCRIVELLE_MAN_PAGE}
    COMMAND gzip -9n -c ${SCRIVELLE_MAN_PAGE} > ${SCRIVELLE_MAN_PAGE}.gz
    DEPENDS scrivelle_tool ${CMAKE_SOURCE_DIR}/packaging/make-man.sh
    COMMENT "Manual page scrivelle.1 from the program's help"
    VERBATIM)
add_custom_target(scrivelle_man ALL DEPENDS ${SCRIVELLE_MAN_PAGE}.gz)
install(FILES ${SCRIVELLE_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# GIMP 2.10 runs every program in a folder of its system plug-in folder
# (pkg-config's gimplibdir/plug-ins) whose name the program has, for every
# user. The folder is taken below the install prefix, where gimplibdir lies
# below GIMP's own.
if(TARGET scrivelle_gimp)
    pkg_get_variable(SCRIVELLE_GIMP_LIBDIR gimp-2.0 gimplibdir)
    pkg_get_variable(SCRIVELLE_GIMP_PREFIX gimp-2.0 prefix)
    file(RELATIVE_PATH gimp_libdir "${SCRIVELLE_GIMP_PREFIX}" "${SCRIVELLE_GIMP_LIBDIR}")
    if(gimp_libdir MATCHES "^\\.\\.")
        set(gimp_libdir lib/gimp/2.0)
    endif()
    set(SCRIVELLE_GIMP_PLUGIN_DIR ${gimp_libdir}/plug-ins/scrivelle CACHE STRING
        "Folder of the GIMP plug-in below the install prefix")
    install(PROGRAMS $<TARGET_FILE:scrivelle_gimp> DESTINATION ${SCRIVELLE_GIMP_PLUGIN_DIR} RENAME scrivelle)
    # install(PROGRAMS) is not stripped by --strip as targets are.
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${SCRIVELLE_GIMP_PLUGIN_DIR}/scrivelle\")
        endif()")
endif()

install(FILES README.md LICENSE NOTICES.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/scrivelle)
