# scrivelle_offers(TARGET PATH...): the include path that TARGET gives its
# users names PATHs only (folders or headers, relative to the source root), so
# that a file can include a header only of a room its target links. The paths
# are links in a folder of the build tree kept for TARGET; the files include
# them as they are spelt under the source root ("host/parms/parms.h").
function(scrivelle_offers target)
    set(dir ${CMAKE_BINARY_DIR}/offers/${target})
    foreach(path IN LISTS ARGN)
        if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${path})
            message(FATAL_ERROR "${target} offers ${path}, which is not in the source tree")
        endif()
        get_filename_component(parent ${dir}/${path} DIRECTORY)
        file(MAKE_DIRECTORY ${parent})
        if(NOT IS_SYMLINK ${dir}/${path})
            file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${path} ${dir}/${path} SYMBOLIC)
        endif()
    endforeach()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE ${dir})
    else()
        target_include_directories(${target} PUBLIC ${dir})
    endif()
endfunction()
