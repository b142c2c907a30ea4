# Runs run_gtest.cmake on the stand-in program with the output OUTPUT (and
# exit code 1 when FAIL is set), and checks that the run passes or fails as
# PASSES says and that its own output matches EXPECT.
execute_process(
    COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_COMMAND}|-DOUTPUT=${OUTPUT}|-DFAIL=${FAIL}|-P|${FAKE}"
        -DPROGRAM=program.exe -P ${RUN_GTEST}
    RESULT_VARIABLE code
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
if(PASSES AND NOT code EQUAL 0)
    message(FATAL_ERROR "the run failed:\n${output}")
elseif(NOT PASSES AND code EQUAL 0)
    message(FATAL_ERROR "the run passed:\n${output}")
endif()
if(NOT output MATCHES "${EXPECT}")
    message(FATAL_ERROR "the run's output does not match '${EXPECT}':\n${output}")
endif()
