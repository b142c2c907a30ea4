# The module's binding to the frame library, for both builds:
#  SCRIVELLE_FRAME_SYMBOLS    the three functions as this toolchain names them
#  SCRIVELLE_FRAME_FUNCTIONS  their qualified names (CFrame::BuildLine, ...)
#  SCRIVELLE_FRAME_IMPORTS    the names KVXFRM40.dll exports them by
#  SCRIVELLE_FRAME_EXPORTS_DEF the stand-in's .def, exporting them by those names
#  hostlib/frame_imports.inc  SCRIVELLE_FRAME_IMPORT(function, import) a line,
#                             for the host check of the command line
# and, in the win32 build, the target scrivelle_frame_imports: the import
# library made from the .def by dlltool.
include(${CMAKE_CURRENT_LIST_DIR}/framelib.cmake)

scrivelle_read_frame_def(${CMAKE_CURRENT_LIST_DIR}/kvxfrm40.def
    SCRIVELLE_FRAME_SYMBOLS SCRIVELLE_FRAME_IMPORTS)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/kvxfrm40.def)
scrivelle_function_names(SCRIVELLE_FRAME_FUNCTIONS ${SCRIVELLE_FRAME_SYMBOLS})
if(SCRIVELLE_FRAMELIB_DLL)
    scrivelle_match_exports("${SCRIVELLE_FRAMELIB_DLL}" "${SCRIVELLE_FRAME_FUNCTIONS}"
        SCRIVELLE_FRAME_IMPORTS)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SCRIVELLE_FRAMELIB_DLL})
    list(JOIN SCRIVELLE_FRAME_IMPORTS ", " shown)
    message(STATUS "Frame library ${SCRIVELLE_FRAMELIB_DLL}: the module imports ${shown}")
endif()

set(dir ${CMAKE_BINARY_DIR}/hostlib)
set(imports_def "LIBRARY KVXFRM40.dll\nEXPORTS\n")
set(exports_def "LIBRARY KVXFRM40.dll\nEXPORTS\n")
set(inc "")
foreach(symbol function import IN ZIP_LISTS SCRIVELLE_FRAME_SYMBOLS SCRIVELLE_FRAME_FUNCTIONS
        SCRIVELLE_FRAME_IMPORTS)
    string(APPEND imports_def "    ${symbol} == ${import}\n")
    # PRIVATE: not in the stand-in's own import library, so that the three
    # are reached only through the module's import library.
    string(APPEND exports_def "    ${import} = ${symbol} PRIVATE\n")
    string(APPEND inc "SCRIVELLE_FRAME_IMPORT(\"${function}\", \"${import}\")\n")
endforeach()
# Written only when changed, so that a configure rebuilds nothing by itself.
function(scrivelle_write_if_changed path content)
    if(EXISTS "${path}")
        file(READ "${path}" old)
        if(old STREQUAL content)
            return()
        endif()
    endif()
    file(WRITE "${path}" "${content}")
endfunction()
scrivelle_write_if_changed(${dir}/kvxfrm40_imports.def "${imports_def}")
scrivelle_write_if_changed(${dir}/kvxfrm40_exports.def "${exports_def}")
scrivelle_write_if_changed(${dir}/frame_imports.inc "${inc}")
set(SCRIVELLE_FRAME_EXPORTS_DEF ${dir}/kvxfrm40_exports.def)

if(WIN32)
    find_program(SCRIVELLE_DLLTOOL NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-dlltool
        i686-w64-mingw32-dlltool REQUIRED)
    set(importlib ${dir}/libkvxfrm40_imports.a)
    add_custom_command(OUTPUT ${importlib}
        COMMAND ${SCRIVELLE_DLLTOOL} --input-def ${dir}/kvxfrm40_imports.def
            --output-lib ${importlib}
        DEPENDS ${dir}/kvxfrm40_imports.def
        COMMENT "Import library of KVXFRM40.dll")
    add_custom_target(scrivelle_frame_importlib DEPENDS ${importlib})
    add_library(scrivelle_frame_imports INTERFACE)
    target_link_libraries(scrivelle_frame_imports INTERFACE ${importlib})
    add_dependencies(scrivelle_frame_imports scrivelle_frame_importlib)
endif()

# The declarations of the three functions, which the records and the
# stand-in read.
add_library(scrivelle_hostlib INTERFACE)
scrivelle_offers(scrivelle_hostlib hostlib/kvxfrm40.h)
