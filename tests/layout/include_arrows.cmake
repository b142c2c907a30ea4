# Fails when a room of the module includes a header of a room above it.
#
#   cmake -DSOURCE_DIR=<the source tree> -P include_arrows.cmake
#
# Each rule: a folder, the folders below it that it skips (rooms of their
# own), and the include prefixes its files must not use, parted by commas.
cmake_minimum_required(VERSION 3.20)

set(rules
    "interface||render/,panel/,exports/,host/,tools/,pictures/"
    "render||panel/,exports/,host/,tools/,pictures/"
    "panel||render/,exports/,host/,tools/,pictures/"
    "hostlib||interface/,render/,panel/,host/,tools/,pictures/"
    "platform||interface/,render/,panel/,host/,tools/,pictures/"
    "host/frame||interface/,render/,panel/,tools/,pictures/")

set(faults "")
foreach(rule IN LISTS rules)
    string(REPLACE "|" ";" parts "${rule}")
    list(GET parts 0 room)
    list(GET parts 1 skipped)
    list(GET parts 2 forbidden)
    string(REPLACE "," ";" forbidden "${forbidden}")
    file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}"
        "${SOURCE_DIR}/${room}/*.h" "${SOURCE_DIR}/${room}/*.cpp")
    foreach(file IN LISTS files)
        if(NOT skipped STREQUAL "" AND file MATCHES "^${skipped}/")
            continue()
        endif()
        file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^#include \"")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" header "${line}")
            foreach(prefix IN LISTS forbidden)
                string(FIND "${header}" "${prefix}" at)
                if(at EQUAL 0)
                    list(APPEND faults "${file} includes ${header}")
                endif()
            endforeach()
        endforeach()
    endforeach()
endforeach()

if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "includes that run up the rooms:\n  ${text}")
endif()
