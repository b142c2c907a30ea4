# Writes the bitmaps of the resource script RC (its `ID BITMAP "file.bmp"`
# lines), found in DIR, into OUT as C arrays, with a table of them by
# resource id: `static const EmbeddedBitmap kEmbeddedBitmaps[]`, each
# {id, bytes, count}. The ids are those of resources/resource.h.
file(STRINGS ${RC} lines REGEX "^[A-Z_]+ +BITMAP +\"[a-z_]+\\.bmp\"")
set(text "// Made at build time from the direction bitmaps.\n")
set(table "")
foreach(line ${lines})
    string(REGEX MATCH "^([A-Z_]+) +BITMAP +\"([a-z_]+)\\.bmp\"" _ "${line}")
    set(id ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    file(READ ${DIR}/${name}.bmp hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
    string(REGEX REPLACE "((0x..,){16})" "\\1\n    " hex "${hex}")
    string(APPEND text "static const unsigned char bitmap_${name}[] = {\n    ${hex}\n};\n")
    string(APPEND table "    {${id}, bitmap_${name}, sizeof bitmap_${name}},\n")
endforeach()
string(APPEND text "struct EmbeddedBitmap {\n    int id;\n    const unsigned char* bytes;\n    size_t count;\n};\n")
string(APPEND text "static const EmbeddedBitmap kEmbeddedBitmaps[] = {\n${table}};\n")
file(WRITE ${OUT} "${text}")
