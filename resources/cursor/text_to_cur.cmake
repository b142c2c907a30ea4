# Turns a text-art picture into a monochrome .cur file.
#
#   cmake -DART=cursor.txt -DOUT=cursor.cur -P text_to_cur.cmake
#
# The art: lines starting with "# " are comments; "hotspot X Y" gives the
# cursor's point; every other line is one row of 32 pixels, 32 rows from the
# top: "." transparent, "#" black, "o" white.
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/../text_art.cmake)

set(hot_x "")
macro(on_hotspot)
    set(hot_x ${CMAKE_MATCH_1})
    set(hot_y ${CMAKE_MATCH_2})
endmacro()

macro(on_row)
    if(NOT length EQUAL 32)
        message(FATAL_ERROR "${ART}: a row of ${length} pixels; cursor rows have 32")
    endif()
    if(NOT line MATCHES "^[.#o]+$")
        message(FATAL_ERROR "${ART}: a row with other pixels than '.', '#' and 'o'")
    endif()
endmacro()

read_text_art("${ART}" "^hotspot ([0-9]+) ([0-9]+)$" on_hotspot on_row)
if(NOT art_height EQUAL 32 OR hot_x STREQUAL "")
    message(FATAL_ERROR "${ART}: wants 32 rows and a hotspot line")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../binary_bytes.cmake)

# One 32 x 32 image: header, two palette entries, the XOR and the AND mask.
math(EXPR image_size "40 + 8 + 128 + 128")
# ICONDIR: a cursor file with one image.
emit_u16(0)
emit_u16(2)
emit_u16(1)
# ICONDIRENTRY: 32 x 32, the hotspot where an icon has planes and bit count.
emit_byte(32)
emit_byte(32)
emit_byte(0)
emit_byte(0)
emit_u16(${hot_x})
emit_u16(${hot_y})
emit_u32(${image_size})
emit_u32(22)
# BITMAPINFOHEADER: twice the height for the two masks, 1 bit a pixel.
emit_u32(40)
emit_u32(32)
emit_u32(64)
emit_u16(1)
emit_u16(1)
emit_u32(0)
emit_u32(256)
emit_u32(0)
emit_u32(0)
emit_u32(2)
emit_u32(0)
# Palette: black, white.
emit_u32(0)
emit_u32(0xFFFFFF)

# A mask, bottom row first, the leftmost pixel in a byte's high bit. A pixel
# is black with AND 0 and XOR 0, white with AND 0 and XOR 1, and transparent
# with AND 1 and XOR 0.
macro(emit_mask set_char)
    foreach(y RANGE 31 0 -1)
        foreach(byte RANGE 0 3)
            set(value 0)
            foreach(bit RANGE 0 7)
                math(EXPR x "${byte} * 8 + ${bit}")
                art_pixel(c ${x} ${y})
                math(EXPR value "${value} * 2")
                if(c STREQUAL "${set_char}")
                    math(EXPR value "${value} + 1")
                endif()
            endforeach()
            emit_byte(${value})
        endforeach()
    endforeach()
endmacro()
emit_mask("o")
emit_mask(".")

write_bytes("${OUT}")
