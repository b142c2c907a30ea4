# The direction buttons' bitmaps, made from their text art at build time.
# Sets SCRIVELLE_BITMAP_DIR (where the .bmp files go, for the resource
# compiler's include path) and SCRIVELLE_BITMAPS (the files).
set(SCRIVELLE_BITMAP_DIR ${CMAKE_BINARY_DIR}/bitmaps)
set(SCRIVELLE_BITMAPS "")
foreach(name diag_up diag_down horz vert)
    set(art ${CMAKE_CURRENT_LIST_DIR}/${name}.txt)
    set(bmp ${SCRIVELLE_BITMAP_DIR}/${name}.bmp)
    add_custom_command(OUTPUT ${bmp}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${SCRIVELLE_BITMAP_DIR}
        COMMAND ${CMAKE_COMMAND} -DART=${art} -DOUT=${bmp}
            -P ${CMAKE_CURRENT_LIST_DIR}/text_to_bmp.cmake
        DEPENDS ${art} ${CMAKE_CURRENT_LIST_DIR}/text_to_bmp.cmake
            ${CMAKE_CURRENT_LIST_DIR}/../binary_bytes.cmake
            ${CMAKE_CURRENT_LIST_DIR}/../text_art.cmake
        COMMENT "Bitmap ${name}.bmp from its text art"
        VERBATIM)
    list(APPEND SCRIVELLE_BITMAPS ${bmp})
endforeach()
