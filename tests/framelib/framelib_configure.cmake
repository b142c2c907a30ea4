# SCRIVELLE_FRAMELIB_DLL: configures the project (SOURCE, with TOOLCHAIN)
# in WORK against each test library of BIN and fails unless the module's
# import definitions take that library's names, found by their undecorated
# names, and a library lacking the functions fails the configure saying so.
# The module built against the library of other parameter spellings must
# bind to it and render, through HOST (binding_host, run by EMULATOR), the
# bytes it renders with the stand-in.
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

execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}" -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
        -DCMAKE_BUILD_TYPE=Release -DSCRIVELLE_BENCHMARKS=OFF
        "-DSCRIVELLE_FRAMELIB_DLL=${BIN}/otherlib/KVXFRM40.dll"
    OUTPUT_QUIET RESULT_VARIABLE status)
if(status EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK}" --target scrivelle -j 4
        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
endif()
if(NOT status EQUAL 0)
    list(APPEND failures "the module does not build against ${BIN}/otherlib/KVXFRM40.dll:\n${out}${err}")
else()
    set(run "${WORK}/run")
    file(MAKE_DIRECTORY "${run}")
    file(COPY_FILE "${WORK}/bin/scrivelle.dll" "${run}/scrivelle.dll")
    file(COPY_FILE "${BIN}/otherlib/KVXFRM40.dll" "${run}/KVXFRM40.dll")
    # Output through files, not pipes: Wine's helper processes may hold a
    # pipe open long after the program has exited.
    execute_process(COMMAND ${EMULATOR} "${HOST}" load "${run}/scrivelle.dll" RESULT_VARIABLE loads
        OUTPUT_FILE "${WORK}/load.txt" ERROR_FILE "${WORK}/load.txt")
    file(READ "${WORK}/load.txt" why)
    execute_process(COMMAND ${EMULATOR} "${HOST}" render "${run}" "${WORK}/other.out" RESULT_VARIABLE other
        OUTPUT_FILE "${WORK}/render.txt" ERROR_FILE "${WORK}/render.txt")
    execute_process(COMMAND ${EMULATOR} "${HOST}" render "${BIN}" "${WORK}/standin.out" RESULT_VARIABLE standin
        OUTPUT_FILE "${WORK}/render.txt" ERROR_FILE "${WORK}/render.txt")
    if(NOT loads EQUAL 0)
        list(APPEND failures "the module built for ${BIN}/otherlib/KVXFRM40.dll does not bind to it: ${why}")
    elseif(NOT other EQUAL 0 OR NOT standin EQUAL 0)
        list(APPEND failures "rendering failed: ${other} with the other library, ${standin} with the stand-in")
    else()
        file(SHA256 "${WORK}/other.out" got)
        file(SHA256 "${WORK}/standin.out" expected)
        if(NOT got STREQUAL expected)
            list(APPEND failures "the module built for the other library renders other bytes with it")
        endif()
    endif()
endif()
file(REMOVE_RECURSE "${WORK}")

if(failures)
    list(JOIN failures "\n" text)
    message(FATAL_ERROR "${text}")
endif()
