# cmake -DPROGRAM=<Qt Test program> -DFUNCTIONS=<a,b,...> -P checkfunctions.cmake
# Fails unless the program's test functions are exactly those named: a test program run function
# by function must not have one that no run covers.
execute_process(COMMAND ${PROGRAM} -functions OUTPUT_VARIABLE listed RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} -functions failed: ${result}")
endif()
string(REGEX MATCHALL "[A-Za-z_0-9]+\\(\\)" found "${listed}")
list(TRANSFORM found REPLACE "\\(\\)" "")
list(SORT found)
string(REPLACE "," ";" wanted "${FUNCTIONS}")
list(SORT wanted)
if(NOT found STREQUAL wanted)
    message(FATAL_ERROR "test functions of ${PROGRAM}: ${found}; run as tests: ${wanted}")
endif()
