# Turns a dialog described as a text table into a dialog template in the
# standard (not extended) layout, the content of an RT_DIALOG resource.
#
#   cmake -DTABLE=dialog.txt -DHEADER=resource.h -DOUT=dialog.dlg -P text_to_dlg.cmake
#
# The table: lines starting with "# " are comments, blank lines are skipped,
# and the others are, with fields parted by blanks:
#
#   style STYLE                             the dialog's style
#   size X Y CX CY                          position and size, dialog units
#   font POINTS "FACE"                      the font; STYLE must hold DS_SETFONT
#   item ID CLASS "CAPTION" STYLE X Y CX CY one control, in tab order
#
# ID is a number (-1 is stored as 65535) or a name that HEADER #defines as a
# number or an expression of numbers and such names; CLASS is one of the
# system classes by ordinal (button, edit, static, listbox, scrollbar,
# combobox) or a name that HEADER #defines as a quoted class name. So ids and
# class names have one source, shared with the code. Captions and the face
# are printable ASCII without double quotes or semicolons. The template has
# no menu, the system dialog class and an empty title; every extended style
# is 0 and no item carries creation data.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../binary_bytes.cmake)

# The header's #defines, as define_NAME.
file(STRINGS "${HEADER}" header_lines REGEX "^#define ")
foreach(line IN LISTS header_lines)
    string(REGEX REPLACE "/\\*.*\\*/|//.*$" "" line "${line}")
    if(line MATCHES "^#define +([A-Za-z_][A-Za-z0-9_]*) +(.*[^ ]) *$")
        set(define_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endif()
endforeach()

# The number `text` stands for: a number, or a name of the header's, whose
# definition may name others.
function(resolve_number text out)
    set(value "${text}")
    set(steps 0)
    while(value MATCHES "(^|[^0-9A-Za-z_])([A-Za-z_][A-Za-z0-9_]*)")
        set(name "${CMAKE_MATCH_2}")
        if(NOT DEFINED define_${name})
            message(FATAL_ERROR "${TABLE}: ${HEADER} does not define ${name}")
        endif()
        math(EXPR steps "${steps} + 1")
        if(steps GREATER 100)
            message(FATAL_ERROR "${TABLE}: ${text} does not come to a number")
        endif()
        string(REGEX REPLACE "(^|[^0-9A-Za-z_])${name}([^0-9A-Za-z_]|$)"
            "\\1(${define_${name}})\\2" value "${value}")
    endwhile()
    math(EXPR value "${value}")
    set(${out} ${value} PARENT_SCOPE)
endfunction()

macro(emit_text text)
    if(NOT "${text}" MATCHES "^[ !#-~]*$")
        message(FATAL_ERROR "${TABLE}: \"${text}\" holds other than printable ASCII")
    endif()
    string(LENGTH "${text}" length)
    set(i 0)
    while(i LESS length)
        string(SUBSTRING "${text}" ${i} 1 c)
        string(HEX "${c}" h)
        emit_u16(0x${h})
        math(EXPR i "${i} + 1")
    endwhile()
    emit_u16(0)
endmacro()

set(ordinal_button 0x0080)
set(ordinal_edit 0x0081)
set(ordinal_static 0x0082)
set(ordinal_listbox 0x0083)
set(ordinal_scrollbar 0x0084)
set(ordinal_combobox 0x0085)

set(n "[-0-9A-Za-z_]+")
file(STRINGS "${TABLE}" lines)
set(style "")
set(place "")
set(font_points "")
set(items "")
foreach(line IN LISTS lines)
    if(line MATCHES "^#( |$)" OR line MATCHES "^ *$")
        continue()
    elseif(line MATCHES "^style +(${n}) *$")
        set(style "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^size +(${n}) +(${n}) +(${n}) +(${n}) *$")
        set(place "${CMAKE_MATCH_1};${CMAKE_MATCH_2};${CMAKE_MATCH_3};${CMAKE_MATCH_4}")
    elseif(line MATCHES "^font +(${n}) +\"([^\"]*)\" *$")
        set(font_points "${CMAKE_MATCH_1}")
        set(font_face "${CMAKE_MATCH_2}")
    elseif(line MATCHES "^item +(${n}) +(${n}) +\"([^\"]*)\" +(${n}) +(${n}) +(${n}) +(${n}) +(${n}) *$")
        list(LENGTH items index)
        list(APPEND items ${index})
        foreach(field RANGE 1 8)
            set(item_${index}_${field} "${CMAKE_MATCH_${field}}")
        endforeach()
    else()
        message(FATAL_ERROR "${TABLE}: cannot read the line \"${line}\"")
    endif()
endforeach()
if(style STREQUAL "" OR place STREQUAL "")
    message(FATAL_ERROR "${TABLE}: wants a style and a size line")
endif()
resolve_number("${style}" style)
math(EXPR set_font "${style} & 0x40")
if(font_points STREQUAL "" AND set_font)
    message(FATAL_ERROR "${TABLE}: the style holds DS_SETFONT (0x40) but there is no font line")
elseif(NOT font_points STREQUAL "" AND NOT set_font)
    message(FATAL_ERROR "${TABLE}: a font line wants DS_SETFONT (0x40) in the style")
endif()

# DLGTEMPLATE: style, extended style, item count, x, y, cx, cy; then menu,
# class and title, each empty; then the font.
emit_u32(${style})
emit_u32(0)
list(LENGTH items count)
emit_u16(${count})
foreach(value IN LISTS place)
    resolve_number("${value}" value)
    emit_u16(${value})
endforeach()
emit_u16(0)
emit_u16(0)
emit_u16(0)
if(set_font)
    resolve_number("${font_points}" points)
    emit_u16(${points})
    emit_text("${font_face}")
endif()

# Each DLGITEMTEMPLATE on a 4-byte boundary: style, extended style, x, y, cx,
# cy, id; then the class, the caption and the size of the creation data.
foreach(index IN LISTS items)
    emit_align(4)
    resolve_number("${item_${index}_4}" item_style)
    emit_u32(${item_style})
    emit_u32(0)
    foreach(field RANGE 5 8)
        resolve_number("${item_${index}_${field}}" value)
        emit_u16(${value})
    endforeach()
    resolve_number("${item_${index}_1}" id)
    if(id LESS -1 OR id GREATER 65535)
        message(FATAL_ERROR "${TABLE}: id ${item_${index}_1} is not a 16-bit id")
    endif()
    emit_u16(${id})
    set(class "${item_${index}_2}")
    if(DEFINED ordinal_${class})
        emit_u16(0xFFFF)
        emit_u16(${ordinal_${class}})
    elseif(DEFINED define_${class} AND define_${class} MATCHES "^\"([^\"]+)\"$")
        emit_text("${CMAKE_MATCH_1}")
    else()
        message(FATAL_ERROR "${TABLE}: ${class} is neither a system class nor a class name in ${HEADER}")
    endif()
    emit_text("${item_${index}_3}")
    emit_u16(0)
endforeach()

write_bytes("${OUT}")
