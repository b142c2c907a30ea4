# Writes the bitmaps BITMAPS (a list of .bmp files) into OUT as C arrays, one
# `static const unsigned char bitmap_NAME[]` per file, NAME its file name
# without extension.
set(text "// Made at build time from the direction bitmaps.\n")
foreach(bmp ${BITMAPS})
    get_filename_component(name ${bmp} NAME_WE)
    file(READ ${bmp} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
    string(REGEX REPLACE "((0x..,){16})" "\\1\n    " hex "${hex}")
    string(APPEND text "static const unsigned char bitmap_${name}[] = {\n    ${hex}\n};\n")
endforeach()
file(WRITE ${OUT} "${text}")
