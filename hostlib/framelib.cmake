# The names by which the module imports the frame library's functions.
#
# hostlib/kvxfrm40.def maps each function, as this toolchain names it in the
# module's code, to the name the editor's KVXFRM40.dll exports it by. A host
# whose library was built from other declarations (other parameter types,
# another compiler) exports other names: SCRIVELLE_FRAMELIB_DLL names such a
# library, and its own export table then gives the import names, each
# function found by its undecorated name (CFrame::BuildLine, FixedAscii,
# AsciiFixed).
#
# Also usable in script mode (cmake -P), for the tests of the matching.

cmake_policy(SET CMP0007 NEW)

# Sets `symbols` and `imports` to the two sides of each line of the .def
# file `def`, in its order.
function(scrivelle_read_frame_def def symbols imports)
    file(STRINGS "${def}" lines REGEX "^[ \t]+[^ \t;]+[ \t]+==[ \t]+[^ \t]+")
    set(s)
    set(i)
    foreach(line IN LISTS lines)
        string(REGEX MATCH "^[ \t]+([^ \t]+)[ \t]+==[ \t]+([^ \t]+)" _ "${line}")
        list(APPEND s "${CMAKE_MATCH_1}")
        list(APPEND i "${CMAKE_MATCH_2}")
    endforeach()
    if(NOT s)
        message(FATAL_ERROR "${def} maps no function to an import name")
    endif()
    set(${symbols} "${s}" PARENT_SCOPE)
    set(${imports} "${i}" PARENT_SCOPE)
endfunction()

# Sets `out` to the qualified function name of each of `names` (C++ names of
# either compiler, Microsoft's with llvm-undname, GCC's with llvm-cxxfilt;
# other names as they are), in their order: CFrame::BuildLine for both
# ?BuildLine@CFrame@@QAEPAEHHIPAH@Z and _ZN6CFrame9BuildLineEiijPi. Names
# these tools cannot read come out as they went in.
function(scrivelle_function_names out)
    find_program(SCRIVELLE_UNDNAME NAMES llvm-undname llvm-undname-14 llvm-undname-15 llvm-undname-16 REQUIRED)
    find_program(SCRIVELLE_CXXFILT NAMES llvm-cxxfilt llvm-cxxfilt-14 llvm-cxxfilt-15 llvm-cxxfilt-16 REQUIRED)
    set(microsoft)
    set(gcc)
    foreach(name IN LISTS ARGN)
        if(name MATCHES "^\\?")
            list(APPEND microsoft "${name}")
        elseif(name MATCHES "^_Z")
            list(APPEND gcc "${name}")
        endif()
    endforeach()
    # llvm-undname prints each name, its undecorated text (nothing when it
    # cannot read it) and an empty line; llvm-cxxfilt one line a name.
    set(microsoft_plain)
    if(microsoft)
        execute_process(COMMAND ${SCRIVELLE_UNDNAME} ${microsoft}
            OUTPUT_VARIABLE text ERROR_QUIET)
        string(REPLACE ";" "\\;" text "${text}")
        string(REPLACE "\n" ";" text "${text}")
        set(expect_name TRUE)
        foreach(line IN LISTS text)
            if(expect_name)
                if(NOT line STREQUAL "")
                    set(expect_name FALSE)
                endif()
                continue()
            elseif(line STREQUAL "")
                list(APPEND microsoft_plain "(unread)")
            else()
                list(APPEND microsoft_plain "${line}")
            endif()
            set(expect_name TRUE)
        endforeach()
    endif()
    set(gcc_plain)
    if(gcc)
        execute_process(COMMAND ${SCRIVELLE_CXXFILT} ${gcc} OUTPUT_VARIABLE text ERROR_QUIET)
        string(REPLACE ";" "\\;" text "${text}")
        string(REPLACE "\n" ";" gcc_plain "${text}")
    endif()
    set(result)
    set(m 0)
    set(g 0)
    foreach(name IN LISTS ARGN)
        set(plain "")
        if(name MATCHES "^\\?")
            list(GET microsoft_plain ${m} plain)
            math(EXPR m "${m} + 1")
        elseif(name MATCHES "^_Z")
            list(GET gcc_plain ${g} plain)
            math(EXPR g "${g} + 1")
        endif()
        # "public: unsigned char * __thiscall CFrame::BuildLine(int, ...)":
        # the last word before the parameters.
        if(plain MATCHES "^([^(]* )?([^ (]+)\\(")
            list(APPEND result "${CMAKE_MATCH_2}")
        else()
            list(APPEND result "${name}")
        endif()
    endforeach()
    set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Sets `out` to the names that the PE library `dll` exports.
function(scrivelle_library_exports dll out)
    find_program(SCRIVELLE_READOBJ NAMES llvm-readobj llvm-readobj-14 llvm-readobj-15 llvm-readobj-16 REQUIRED)
    if(NOT EXISTS "${dll}" OR IS_DIRECTORY "${dll}")
        message(FATAL_ERROR "SCRIVELLE_FRAMELIB_DLL: there is no file ${dll}")
    endif()
    execute_process(COMMAND ${SCRIVELLE_READOBJ} --coff-exports "${dll}"
        OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT text MATCHES "Format: COFF-i386")
        string(STRIP "${error}" error)
        message(FATAL_ERROR "SCRIVELLE_FRAMELIB_DLL: ${dll} is not a 32-bit PE library ${error}")
    endif()
    string(REPLACE ";" "\\;" text "${text}")
    string(REPLACE "\n" ";" text "${text}")
    set(names)
    foreach(line IN LISTS text)
        if(line MATCHES "^ +Name: (.+)$")
            list(APPEND names "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Sets `out` to the name by which `dll` exports each of `functions` (qualified
# names), in their order. Fails, saying what the library exports, when one of
# them is not there or is there more than once.
function(scrivelle_match_exports dll functions out)
    scrivelle_library_exports("${dll}" exports)
    scrivelle_function_names(found ${exports})
    set(result)
    set(problems)
    foreach(function IN LISTS functions)
        set(matches)
        foreach(name plain IN ZIP_LISTS exports found)
            if(plain STREQUAL function)
                list(APPEND matches "${name}")
            endif()
        endforeach()
        list(LENGTH matches count)
        if(count EQUAL 1)
            list(APPEND result "${matches}")
        elseif(count EQUAL 0)
            list(APPEND problems "no export undecorates to ${function}")
        else()
            list(JOIN matches ", " matches)
            list(APPEND problems "${count} exports undecorate to ${function}: ${matches}")
        endif()
    endforeach()
    if(problems)
        set(listing)
        foreach(name plain IN ZIP_LISTS exports found)
            if(name STREQUAL plain)
                string(APPEND listing "\n    ${name}")
            else()
                string(APPEND listing "\n    ${name}  (${plain})")
            endif()
        endforeach()
        if(NOT exports)
            set(listing "\n    (nothing)")
        endif()
        list(JOIN problems "; " problems)
        message(FATAL_ERROR "SCRIVELLE_FRAMELIB_DLL: ${dll} is not a frame library the module can "
            "bind to: ${problems}. It exports:${listing}")
    endif()
    set(${out} "${result}" PARENT_SCOPE)
endfunction()
