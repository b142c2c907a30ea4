# The reader of the text-art files that the bitmap and cursor scripts turn
# into binary resources.
#
# An art file is read line by line: a line starting with "# " (or a lone "#")
# is a comment; a line matching `directive` is a setting of the script's own,
# handed to the macro `on_directive` with CMAKE_MATCH_1... set from the
# match; every other line is one row of pixels, from the top, one character
# a pixel, handed to the macro `on_row` as `line` with its length in
# `length` and then appended to `art_rows`. `art_height` is the number of
# rows read. Being a macro, it runs in the calling script's scope, so the
# handlers set the script's own variables.
macro(read_text_art art directive on_directive on_row)
    file(STRINGS "${art}" _art_lines)
    set(art_rows "")
    foreach(line IN LISTS _art_lines)
        if(line MATCHES "^#( |$)")
            continue()
        elseif(line MATCHES "${directive}")
            cmake_language(CALL ${on_directive})
        else()
            string(LENGTH "${line}" length)
            cmake_language(CALL ${on_row})
            list(APPEND art_rows "${line}")
        endif()
    endforeach()
    list(LENGTH art_rows art_height)
endmacro()

# The character at column `x` of row `y` of the art, in `var`.
macro(art_pixel var x y)
    list(GET art_rows ${y} _art_row)
    string(SUBSTRING "${_art_row}" ${x} 1 ${var})
endmacro()
