# zel_add_qtest(<name> SOURCES <files...> LIBS <targets...> [BOTH_WRITE_MODES])
# One Qt Test executable per test file, registered with CTest and run without a display.
# BOTH_WRITE_MODES: the stand-in adapter queues its writes by default, as the PEAK backend does;
# such a test also runs with writes that go out at once (as on SocketCAN), as <name>-immediate.
function(zel_add_qtest name)
    cmake_parse_arguments(ARG "BOTH_WRITE_MODES" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt5::Test ${ARG_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
        TIMEOUT 300)
    if(ARG_BOTH_WRITE_MODES)
        add_test(NAME ${name}-immediate COMMAND ${name})
        set_tests_properties(${name}-immediate PROPERTIES
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZEL_SIMCAN_WRITE_QUEUE=0"
            TIMEOUT 300)
    endif()
endfunction()
