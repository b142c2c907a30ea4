# Renders the same pictures with the native scrivelle (NATIVE) and the win32
# one (WIN32_EXE, run through WINE_RUN) and fails unless every pair of
# pictures is equal pixel for pixel (COMPARE decodes both: size, channels and
# every byte). Inputs are made once, by the native program, and by
# PNG_CLASSES: PNG files each of which both programs must read alike or
# refuse in the same words.
if(NOT EXISTS "${WIN32_EXE}")
    message(FATAL_ERROR "no win32 program at ${WIN32_EXE}: build the win32 build first")
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# Output goes through files, not pipes: Wine's helper processes may hold a
# pipe open long after the program has exited.
function(run)
    try_run_program(${ARGN})
    if(NOT run_status EQUAL 0)
        message(FATAL_ERROR "failed (${run_status}): ${ARGN}\n${run_output}${run_error}")
    endif()
    set(run_output "${run_output}" PARENT_SCOPE)
endfunction()

# Runs a program, setting run_status, run_output and run_error (carriage
# returns left out).
function(try_run_program)
    execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status
        OUTPUT_FILE "${WORK}/stdout.txt" ERROR_FILE "${WORK}/stderr.txt" TIMEOUT 120)
    file(READ "${WORK}/stdout.txt" out)
    file(READ "${WORK}/stderr.txt" err)
    string(REPLACE "\r" "" out "${out}")
    string(REPLACE "\r" "" err "${err}")
    set(run_status "${status}" PARENT_SCOPE)
    set(run_output "${out}" PARENT_SCOPE)
    set(run_error "${err}" PARENT_SCOPE)
endfunction()

# Fails unless the two programs' pictures NAME-native.png and NAME-win32.png
# hold the same pixels.
function(expect_same_picture name why)
    execute_process(COMMAND "${COMPARE}" "${WORK}/${name}-native.png" "${WORK}/${name}-win32.png"
        RESULT_VARIABLE differ ERROR_VARIABLE where)
    if(differ)
        message(FATAL_ERROR "${name}: the builds render different pictures${why}: ${where}")
    endif()
    message(STATUS "${name}: same picture")
endfunction()

run("${NATIVE}" sample colour.png --size 97x61)
run("${NATIVE}" sample gray.png --size 61x97 --gray)
run("${NATIVE}" sample colour.bmp --size 53x41)

# name, then the render arguments.
set(cases
    "rising-rgb|colour.png|--parms|0 15.000 50 1"
    "falling-rgb|colour.png|--parms|1 9.000 30 2|--colors|navy,cream"
    "horizontal-gray|gray.png|--parms|2 20.000 70 3"
    "vertical-ink|colour.png|--parms|3 6.000 50 4|--kind|ink|--rect|10,5,80,50"
    "falling-gray1|colour.png|--parms|1 15.000 90 5|--kind|1"
    "horizontal-scale|colour.png|--parms|2 4.000 50 6|--scale|3|--kind|ink"
    "rising-bmp|colour.bmp|--parms|0 8.000 40 7")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" args "${case}")
    list(POP_FRONT args name input)
    run("${NATIVE}" render ${input} ${name}-native.png ${args} --quiet)
    set(native_output "${run_output}")
    run("${WINE_RUN}" "${WIN32_EXE}" render ${input} ${name}-win32.png ${args} --quiet)
    set(win32_output "${run_output}")
    if(NOT native_output STREQUAL win32_output)
        message(FATAL_ERROR "${name}: the builds print different parameters:\n"
            "native: ${native_output}win32:  ${win32_output}")
    endif()
    expect_same_picture(${name} "")
endforeach()

# The demo: the four directions in one picture, made by each program itself.
run("${NATIVE}" demo demo-native.png --tile 64x48 --quiet)
run("${WINE_RUN}" "${WIN32_EXE}" demo demo-win32.png --tile 64x48 --quiet)
expect_same_picture(demo " (the sample itself or the effect)")

# The PNG files of the table: the same answer from both programs, as the
# table gives it.
file(MAKE_DIRECTORY "${WORK}/classes")
run("${PNG_CLASSES}" "${WORK}/classes")
string(REPLACE "\n" ";" classes "${run_output}")
set(failures)
foreach(line IN LISTS classes)
    if(line STREQUAL "")
        continue()
    endif()
    string(REPLACE "|" ";" fields "${line}")
    list(GET fields 0 file)
    list(GET fields 1 answer)
    list(GET fields 2 what)
    string(REPLACE ".png" "" stem "${file}")
    try_run_program("${NATIVE}" render classes/${file} ${stem}-native.png --seed 1 --quiet)
    set(native "${run_status}|${run_output}|${run_error}")
    set(native_status "${run_status}")
    try_run_program("${WINE_RUN}" "${WIN32_EXE}" render classes/${file} ${stem}-win32.png --seed 1 --quiet)
    set(win32 "${run_status}|${run_output}|${run_error}")
    if(NOT native STREQUAL win32)
        list(APPEND failures "${what} (${file}): the builds answer differently:\n  native: ${native}\n  win32:  ${win32}")
    elseif(answer STREQUAL "read" AND NOT native_status EQUAL 0)
        list(APPEND failures "${what} (${file}): refused by both, where it is read: ${native}")
    elseif(answer STREQUAL "refused" AND native_status EQUAL 0)
        list(APPEND failures "${what} (${file}): read by both, where it is refused")
    elseif(native_status EQUAL 0)
        execute_process(COMMAND "${COMPARE}" "${WORK}/${stem}-native.png" "${WORK}/${stem}-win32.png"
            RESULT_VARIABLE differ ERROR_VARIABLE where)
        if(differ)
            list(APPEND failures "${what} (${file}): the builds read different pictures: ${where}")
        endif()
    endif()
endforeach()
if(failures)
    list(JOIN failures "\n" text)
    message(FATAL_ERROR "${text}")
endif()
message(STATUS "the PNG files of the table: one answer from both builds")
