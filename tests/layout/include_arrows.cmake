# Fails when a file includes a header of a room it must not reach: a room
# above its own, or, for the command line, the plug-ins and pictures/, any
# room past the ones they are allowed. Fails too when two headers include
# each other, or two sources each include the other's header (they call each
# other).
#
#   cmake -DSOURCE_DIR=<tree> [-DEXPECTED=<file>] -P include_arrows.cmake
#
# With EXPECTED, the faults found must be exactly the lines of that file (a
# tree with planted faults, each rule broken once).
#
# Each rule: a room (a folder, or a single file that differs from its
# folder), the include prefixes its files may use, and the prefixes they may
# not use even so, parted by commas. A file follows the rule of the longest
# room that holds it; an include without a folder names a file beside the
# including one.
cmake_minimum_required(VERSION 3.20)

# The module's public header and records, which hosts may read.
set(api "interface/fxapi.h,interface/fxrecords.h,interface/registration.h,resources/")
set(rules
    # the floor: the native Win32 layer, the frame library's declarations, the ids
    "platform|platform/,resources/|"
    "hostlib|hostlib/|"
    "resources|resources/|"
    # the module, from its records up to its front door
    "interface|interface/,hostlib/,platform/,resources/|"
    "render|render/,interface/,hostlib/,platform/,resources/|"
    "panel|panel/,interface/,hostlib/,platform/,resources/|"
    "exports|exports/,render/,panel/,interface/,hostlib/,platform/,resources/|"
    # picture files know nothing of the effect
    "pictures|pictures/|"
    # the host side: the frame library stand-in knows nothing of the module
    "host/sync|host/sync/|"
    "host/frame|host/frame/,host/sync/,hostlib/|"
    "host/pe|host/pe/,hostlib/|"
    "host/parms|host/parms/,${api}|"
    "host|host/,pictures/,platform/,${api}|"
    # the programs: through the public header, the records and host/ only
    "cli|cli/,host/,pictures/,${api}|cli/cli.h"
    "cli/cli.cpp|cli/,host/,pictures/,${api}|"
    "cli/main.cpp|cli/,host/,pictures/,${api}|"
    "plugins|plugins/,host/,${api}|"
    "tools/bench|tools/bench/,host/,pictures/,${api}|"
    # which measures the walkers themselves
    "tools/bench/render_bench.cpp|tools/bench/,host/,pictures/,render/,interface/,${api}|")

# Every rule's room, and the files of the folders among them.
set(rooms "")
set(files "")
foreach(rule IN LISTS rules)
    string(REPLACE "|" ";" parts "${rule}")
    list(GET parts 0 room)
    list(APPEND rooms "${room}")
    if(IS_DIRECTORY "${SOURCE_DIR}/${room}")
        file(GLOB_RECURSE found RELATIVE "${SOURCE_DIR}"
            "${SOURCE_DIR}/${room}/*.h" "${SOURCE_DIR}/${room}/*.cpp" "${SOURCE_DIR}/${room}/*.inc")
        list(APPEND files ${found})
    endif()
endforeach()
list(REMOVE_DUPLICATES files)
list(SORT files)

# The rule a file follows: the longest room that holds it.
function(rule_of file out)
    set(best "")
    set(best_length 0)
    foreach(rule IN LISTS rules)
        string(REPLACE "|" ";" parts "${rule}")
        list(GET parts 0 room)
        string(LENGTH "${room}" length)
        if((file STREQUAL room OR file MATCHES "^${room}/") AND length GREATER best_length)
            set(best "${rule}")
            set(best_length ${length})
        endif()
    endforeach()
    set(${out} "${best}" PARENT_SCOPE)
endfunction()

function(starts_with_any text prefixes out)
    set(${out} FALSE PARENT_SCOPE)
    foreach(prefix IN LISTS prefixes)
        if(NOT prefix STREQUAL "")
            string(FIND "${text}" "${prefix}" at)
            if(at EQUAL 0)
                set(${out} TRUE PARENT_SCOPE)
                return()
            endif()
        endif()
    endforeach()
endfunction()

# A file's unit: its path without the extension, so that x.h and x.cpp are one.
function(unit_of path out)
    string(REGEX REPLACE "\\.(h|cpp|inc)$" "" unit "${path}")
    string(MAKE_C_IDENTIFIER "${unit}" unit)
    set(${out} "${unit}" PARENT_SCOPE)
endfunction()

set(faults "")
set(edges "")
foreach(file IN LISTS files)
    rule_of("${file}" rule)
    string(REPLACE "|" ";" parts "${rule}")
    list(GET parts 1 allowed)
    list(GET parts 2 forbidden)
    string(REPLACE "," ";" allowed "${allowed}")
    string(REPLACE "," ";" forbidden "${forbidden}")
    get_filename_component(folder "${file}" DIRECTORY)
    if(file MATCHES "\\.cpp$")
        unit_of("${file}" from)
    else()
        string(MAKE_C_IDENTIFIER "${file}" from)
    endif()
    file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
        if(NOT header MATCHES "/")
            set(header "${folder}/${header}")
        endif()
        starts_with_any("${header}" "${allowed}" ok)
        starts_with_any("${header}" "${forbidden}" refused)
        if(NOT ok OR refused)
            list(APPEND faults "${file} includes ${header}")
        endif()
        # Two sources that use each other through their headers, or two
        # headers that include each other.
        if(file MATCHES "\\.cpp$")
            unit_of("${header}" to)
        else()
            string(MAKE_C_IDENTIFIER "${header}" to)
        endif()
        if(NOT to STREQUAL from)
            set(edge_${from}_${to} "${file} and ${header}")
            list(APPEND edges "${from}|${to}")
        endif()
    endforeach()
endforeach()
foreach(edge IN LISTS edges)
    string(REPLACE "|" ";" ends "${edge}")
    list(GET ends 0 from)
    list(GET ends 1 to)
    if(DEFINED edge_${to}_${from} AND from STRLESS to)
        list(APPEND faults "${edge_${from}_${to}} use each other")
    endif()
endforeach()
list(REMOVE_DUPLICATES faults)

if(DEFINED EXPECTED)
    file(STRINGS "${EXPECTED}" expected REGEX "^[^#]")
    list(SORT expected)
    list(SORT faults)
    if(NOT faults STREQUAL expected)
        list(JOIN faults "\n  " found)
        list(JOIN expected "\n  " wanted)
        message(FATAL_ERROR "the planted faults found:\n  ${found}\nbut planted:\n  ${wanted}")
    endif()
    list(LENGTH faults count)
    message(STATUS "each of the ${count} planted faults found, and nothing else")
    return()
endif()
if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "includes that run up the rooms or round in a circle:\n  ${text}")
endif()
