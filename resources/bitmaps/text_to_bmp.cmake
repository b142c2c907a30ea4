# Turns a text-art picture into a 16-colour .bmp file.
#
#   cmake -DART=picture.txt -DOUT=picture.bmp -P text_to_bmp.cmake
#
# The art: lines starting with "# " are comments; "colour C RRGGBB" gives the
# colour of the pixels written as the character C (not a blank, so that no
# row reads as a comment), which must be one of the
# 16 standard colours below; every other line is one row of pixels, from the
# top, all of one width.
cmake_minimum_required(VERSION 3.20)

# The standard 16-colour palette, as RRGGBB.
set(palette 000000 800000 008000 808000 000080 800080 008080 C0C0C0
            808080 FF0000 00FF00 FFFF00 0000FF FF00FF 00FFFF FFFFFF)

include(${CMAKE_CURRENT_LIST_DIR}/../text_art.cmake)

macro(on_colour)
    string(TOUPPER "${CMAKE_MATCH_2}" rgb)
    list(FIND palette "${rgb}" index)
    if(index LESS 0)
        message(FATAL_ERROR "${ART}: ${rgb} is not one of the 16 standard colours")
    endif()
    string(HEX "${CMAKE_MATCH_1}" key)
    set(colour_${key} ${index})
endmacro()

# Every row as wide as the first.
set(width "")
macro(on_row)
    if(width STREQUAL "")
        set(width ${length})
    elseif(NOT length EQUAL width)
        message(FATAL_ERROR "${ART}: a row of ${length} pixels among rows of ${width}")
    endif()
endmacro()

read_text_art("${ART}"
    "^colour ([^ ]) ([0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f])$"
    on_colour on_row)
set(height ${art_height})
if(height EQUAL 0 OR NOT width GREATER 0)
    message(FATAL_ERROR "${ART}: no pixel rows")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../binary_bytes.cmake)

# Rows of 4-bit pixels, padded to whole 32-bit words.
math(EXPR stride "((${width} * 4 + 31) / 32) * 4")
math(EXPR image_size "${stride} * ${height}")
math(EXPR pixel_offset "14 + 40 + 16 * 4")
math(EXPR file_size "${pixel_offset} + ${image_size}")

# BITMAPFILEHEADER
emit_byte(0x42)
emit_byte(0x4D)
emit_u32(${file_size})
emit_u32(0)
emit_u32(${pixel_offset})
# BITMAPINFOHEADER: bottom-up, 4 bits a pixel, uncompressed
emit_u32(40)
emit_u32(${width})
emit_u32(${height})
emit_u16(1)
emit_u16(4)
emit_u32(0)
emit_u32(${image_size})
emit_u32(0)
emit_u32(0)
emit_u32(16)
emit_u32(0)
# The palette, as RGBQUADs: blue, green, red, 0.
foreach(rgb IN LISTS palette)
    string(SUBSTRING "${rgb}" 0 2 r)
    string(SUBSTRING "${rgb}" 2 2 g)
    string(SUBSTRING "${rgb}" 4 2 bl)
    emit_byte(0x${bl})
    emit_byte(0x${g})
    emit_byte(0x${r})
    emit_byte(0)
endforeach()
# Pixels, bottom row first, the left pixel of a pair in the high nibble.
math(EXPR last_row "${height} - 1")
math(EXPR pad "${stride} - (${width} + 1) / 2")
foreach(y RANGE ${last_row} 0 -1)
    set(x 0)
    while(x LESS width)
        art_pixel(c1 ${x} ${y})
        math(EXPR x2 "${x} + 1")
        set(c2 "")
        if(x2 LESS width)
            art_pixel(c2 ${x2} ${y})
        endif()
        set(pair 0)
        foreach(c IN ITEMS "${c1}" "${c2}")
            math(EXPR pair "${pair} * 16")
            if(NOT c STREQUAL "")
                string(HEX "${c}" key)
                if(NOT DEFINED colour_${key})
                    message(FATAL_ERROR "${ART}: no colour for '${c}' in row ${y}")
                endif()
                math(EXPR pair "${pair} + ${colour_${key}}")
            endif()
        endforeach()
        emit_byte(${pair})
        math(EXPR x "${x} + 2")
    endwhile()
    set(i 0)
    while(i LESS pad)
        emit_byte(0)
        math(EXPR i "${i} + 1")
    endwhile()
endforeach()

write_bytes("${OUT}")
