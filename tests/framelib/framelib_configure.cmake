# SCRIVELLE_FRAMELIB_DLL: configures the project (SOURCE, with TOOLCHAIN)
# in WORK against each test library of BIN and fails unless the module's
# import definitions take that library's names, found by their undecorated
# names, and a library lacking the functions fails the configure saying so.
cmake_policy(SET CMP0007 NEW)
file(REMOVE_RECURSE "${WORK}")

set(failures)
# configure(LIBRARY EXIT TEXT...): the configure against LIBRARY ends with
# EXIT (0 or not) and its output or its import definitions say every TEXT.
function(configure library succeeds)
    execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}"
            -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DSCRIVELLE_BENCHMARKS=OFF
            "-DSCRIVELLE_FRAMELIB_DLL=${library}"
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(said "${out}${err}")
    if(EXISTS "${WORK}/hostlib/kvxfrm40_imports.def")
        file(READ "${WORK}/hostlib/kvxfrm40_imports.def" def)
        string(APPEND said "${def}")
    endif()
    # CMake wraps its messages: every run of blanks and line ends is one space.
    string(REGEX REPLACE "[ \t\r\n]+" " " said "${said}")
    if(succeeds AND NOT status EQUAL 0)
        list(APPEND failures "the configure against ${library} failed:\n${said}")
    elseif(NOT succeeds AND status EQUAL 0)
        list(APPEND failures "the configure against ${library} succeeded")
    endif()
    foreach(text IN LISTS ARGN)
        string(FIND "${said}" "${text}" at)
        if(at EQUAL -1)
            list(APPEND failures "the configure against ${library} does not give \"${text}\":\n${said}")
        endif()
    endforeach()
    set(failures "${failures}" PARENT_SCOPE)
    file(REMOVE_RECURSE "${WORK}")
endfunction()

configure("${BIN}/otherlib/KVXFRM40.dll" TRUE
    "_ZN6CFrame9BuildLineEiijPi == ?BuildLine@CFrame@@QAEPAXJJIPAJ@Z"
    "_Z10FixedAsciidPci == ?FixedAscii@@YAPADNPADJ@Z"
    "_Z10AsciiFixedPKc == ?AsciiFixed@@YANPBD@Z")
configure("${BIN}/msvc/KVXFRM40.dll" TRUE
    "_ZN6CFrame9BuildLineEiijPi == ?BuildLine@CFrame@@QAEPAEHHIPAH@Z")
configure("${BIN}/gccnames/KVXFRM40.dll" TRUE
    "_ZN6CFrame9BuildLineEiijPi == _ZN6CFrame9BuildLineEiijPi")
configure("${BIN}/scrivelle.dll" FALSE
    "no export undecorates to CFrame::BuildLine" "no export undecorates to AsciiFixed"
    "FXQuery")
configure("${BIN}/x64/KVXFRM40.dll" FALSE "is not a 32-bit PE library")
configure("${BIN}/no-such.dll" FALSE "there is no file")

if(failures)
    list(JOIN failures "\n" text)
    message(FATAL_ERROR "${text}")
endif()
