# The help cursor, made from its text art at build time. Sets
# SCRIVELLE_CURSOR_DIR (where help.cur goes, for the resource compiler's
# include path) and SCRIVELLE_CURSOR (the file).
set(SCRIVELLE_CURSOR_DIR ${CMAKE_BINARY_DIR}/cursor)
set(SCRIVELLE_CURSOR ${SCRIVELLE_CURSOR_DIR}/help.cur)
add_custom_command(OUTPUT ${SCRIVELLE_CURSOR}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${SCRIVELLE_CURSOR_DIR}
    COMMAND ${CMAKE_COMMAND} -DART=${CMAKE_CURRENT_LIST_DIR}/help.txt -DOUT=${SCRIVELLE_CURSOR}
        -P ${CMAKE_CURRENT_LIST_DIR}/text_to_cur.cmake
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/help.txt ${CMAKE_CURRENT_LIST_DIR}/text_to_cur.cmake
            ${CMAKE_CURRENT_LIST_DIR}/../binary_bytes.cmake
            ${CMAKE_CURRENT_LIST_DIR}/../text_art.cmake
    COMMENT "Cursor help.cur from its text art"
    VERBATIM)
