# Byte writers for the scripts that make binary resource files at build time.
#
# CMake strings cannot hold a zero byte, so the bytes gather in the variable
# `bytes` as \xHH escapes, counted in `byte_count`, and write_bytes() hands
# them to printf, which writes the file. Values are little-endian.
set(bytes "")
set(byte_count 0)

macro(emit_byte value)
    math(EXPR b "(${value}) & 255" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${b}" 2 -1 b)
    string(LENGTH "${b}" n)
    if(n EQUAL 1)
        set(b "0${b}")
    endif()
    string(APPEND bytes "\\x${b}")
    math(EXPR byte_count "${byte_count} + 1")
endmacro()
macro(emit_u16 value)
    emit_byte("${value}")
    emit_byte("(${value}) >> 8")
endmacro()
macro(emit_u32 value)
    emit_u16("(${value}) & 65535")
    emit_u16("(${value}) >> 16")
endmacro()

# Zero bytes up to the next multiple of `unit` bytes from the file's start.
macro(emit_align unit)
    while(NOT byte_count EQUAL 0)
        math(EXPR rest "${byte_count} % (${unit})")
        if(rest EQUAL 0)
            break()
        endif()
        emit_byte(0)
    endwhile()
endmacro()

# Writes the gathered bytes to `path`.
function(write_bytes path)
    execute_process(COMMAND printf "${bytes}" OUTPUT_FILE "${path}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "printf could not write ${path}")
    endif()
endfunction()
