# Runs `scrivelle check-host` (SCRIVELLE, through EMULATOR when given) on the
# frame libraries of a win32 build's bin folder (BIN) and on broken ones made
# in WORK, and fails unless each gives its exit code and says why. Each run
# has a time bound: one that blocks (on a FIFO, say) fails rather than hangs.
cmake_policy(SET CMP0007 NEW)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/empty" "${WORK}/lower")
file(COPY_FILE "${BIN}/msvc/KVXFRM40.dll" "${WORK}/lower/kvxfrm40.dll")
execute_process(COMMAND head -c 700 "${BIN}/msvc/KVXFRM40.dll" OUTPUT_FILE "${WORK}/cut.dll")
file(WRITE "${WORK}/text.dll" "not a library\n")
# A program under the library's name, and a file past the size of any frame
# library (sparse: no bytes written), refused before it is read.
file(COPY_FILE "${BIN}/scrivelle.exe" "${WORK}/program.dll")
execute_process(COMMAND truncate -s 257M "${WORK}/huge.dll" RESULT_VARIABLE status)
if(status)
    message(FATAL_ERROR "cannot make a 257 MiB file: ${status}")
endif()
# What Wine shows the win32 program of FIFOs and symlinks is a missing file:
# these are the native program's.
if(NOT EMULATOR)
    file(MAKE_DIRECTORY "${WORK}/fifo" "${WORK}/dangling")
    execute_process(COMMAND mkfifo "${WORK}/fifo/KVXFRM40.dll" RESULT_VARIABLE status)
    if(status)
        message(FATAL_ERROR "cannot make a FIFO: ${status}")
    endif()
    file(CREATE_LINK "loop-b" "${WORK}/loop-a" SYMBOLIC)
    file(CREATE_LINK "loop-a" "${WORK}/loop-b" SYMBOLIC)
    file(CREATE_LINK "gone.dll" "${WORK}/dangling/KVXFRM40.dll" SYMBOLIC)
endif()

set(failures)
# check(PATH EXIT TEXT...): PATH checked gives EXIT and says every TEXT.
function(check path code)
    execute_process(COMMAND ${EMULATOR} "${SCRIVELLE}" check-host "${path}"
        WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status TIMEOUT 60
        OUTPUT_FILE "${WORK}/out.txt" ERROR_FILE "${WORK}/err.txt")
    file(READ "${WORK}/out.txt" out)
    file(READ "${WORK}/err.txt" err)
    set(said "${out}${err}")
    if(NOT status EQUAL code)
        list(APPEND failures "check-host ${path}: exit ${status}, expected ${code}:\n${said}")
    endif()
    foreach(text IN LISTS ARGN)
        string(FIND "${said}" "${text}" at)
        if(at EQUAL -1)
            list(APPEND failures "check-host ${path} does not say \"${text}\":\n${said}")
        endif()
    endforeach()
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

check("${BIN}" 0 "?BuildLine@CFrame@@QAEPAEHHIPAH@Z: there" "binds to this library")
check("${BIN}/msvc" 0 "binds to this library")
check("${WORK}/lower" 0 "binds to this library")
check("${BIN}/otherlib/KVXFRM40.dll" 1 "FixedAscii  ?FixedAscii@@YAPADNPADH@Z: missing"
    "exports CFrame::BuildLine as ?BuildLine@CFrame@@QAEPAXJJIPAJ@Z"
    "exports FixedAscii as ?FixedAscii@@YAPADNPADJ@Z"
    "?AsciiFixed@@YANPBD@Z: there" "entry point not found" "-DSCRIVELLE_FRAMELIB_DLL=")
check("${BIN}/gccnames" 1 "exports CFrame::BuildLine as _ZN6CFrame9BuildLineEiijPi"
    "-DSCRIVELLE_FRAMELIB_DLL=")
check("${BIN}/scrivelle.dll" 1 "exports nothing named CFrame::BuildLine" "no build of the module binds")
check("${BIN}/x64" 2 "64-bit")
check("${WORK}/cut.dll" 2 "truncated")
check("${WORK}/text.dll" 2 "not a PE library")
check("${WORK}/empty" 2 "holds no KVXFRM40.dll")
check("${WORK}/nothing-here" 2 "no file or folder")
check("${BIN}/forwarded" 1 "?BuildLine@CFrame@@QAEPAEHHIPAH@Z: forwarded to FRAMES.?BuildLine@CFrame@@QAEPAEHHIPAH@Z"
    "?AsciiFixed@@YANPBD@Z: there" "binds to this library only if" "does not follow forwarded exports")
check("${WORK}/program.dll" 2 "is a program, not a library" "DLL flag")
check("${WORK}/huge.dll" 2 "larger than any frame library" "not read")
if(NOT EMULATOR)
    check("${WORK}/fifo" 2 "KVXFRM40.dll is a FIFO, not a library file")
    check("${WORK}/fifo/KVXFRM40.dll" 2 "is a FIFO")
    check("${WORK}/loop-a" 2 "is a symlink loop")
    check("${WORK}/dangling" 2 "KVXFRM40.dll is a symlink to nothing: gone.dll does not exist")
endif()

if(failures)
    list(JOIN failures "\n" text)
    message(FATAL_ERROR "${text}")
endif()
