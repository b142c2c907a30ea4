# Stands in for a test program: prints OUTPUT as its output and ends with
# exit code 1 when FAIL is set.
execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${OUTPUT})
if(FAIL)
    message(FATAL_ERROR "")
endif()
