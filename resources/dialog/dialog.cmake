# The parameter panel's dialog template, made from its text table at build
# time. Sets SCRIVELLE_DIALOG_DIR (where panel.dlg goes, for the resource
# compiler's include path) and SCRIVELLE_DIALOG (the file).
set(SCRIVELLE_DIALOG_DIR ${CMAKE_BINARY_DIR}/dialog)
set(SCRIVELLE_DIALOG ${SCRIVELLE_DIALOG_DIR}/panel.dlg)
add_custom_command(OUTPUT ${SCRIVELLE_DIALOG}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${SCRIVELLE_DIALOG_DIR}
    COMMAND ${CMAKE_COMMAND} -DTABLE=${CMAKE_CURRENT_LIST_DIR}/panel.txt
        -DHEADER=${CMAKE_CURRENT_LIST_DIR}/../resource.h -DOUT=${SCRIVELLE_DIALOG}
        -P ${CMAKE_CURRENT_LIST_DIR}/text_to_dlg.cmake
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/panel.txt ${CMAKE_CURRENT_LIST_DIR}/text_to_dlg.cmake
            ${CMAKE_CURRENT_LIST_DIR}/../resource.h ${CMAKE_CURRENT_LIST_DIR}/../binary_bytes.cmake
    COMMENT "Dialog template panel.dlg from its text table"
    VERBATIM)
