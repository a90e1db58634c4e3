# zel_add_qtest(<name> SOURCES <files...> LIBS <targets...> [BOTH_WRITE_MODES]
#               [FUNCTIONS <test functions...>])
# One Qt Test executable per test file, registered with CTest and run without a display.
# BOTH_WRITE_MODES: the stand-in adapter queues its writes by default, as the PEAK backend does;
# such a test also runs with writes that go out at once (as on SocketCAN), as <name>-immediate.
# FUNCTIONS: the program's test functions run in groups, each a CTest test of its own named after
# its first function (<name>-<function>), so that a long program's independent parts run side by
# side; a group is its functions joined by "+". <name>-functions checks that the groups name
# every test function the program has, so none is left out unseen.
function(zel_add_qtest name)
    cmake_parse_arguments(ARG "BOTH_WRITE_MODES" "" "SOURCES;LIBS;FUNCTIONS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt5::Test ${ARG_LIBS})
    set(modes "queued")
    if(ARG_BOTH_WRITE_MODES)
        list(APPEND modes "immediate")
    endif()
    foreach(mode ${modes})
        set(suffix "")
        if(mode STREQUAL "immediate")
            set(suffix "-immediate")
        endif()
        # Whatever a test forgets to point elsewhere (settings, the unit records) lands in a
        # folder of the build's, never in the home of the person who runs the tests.
        set(home "${CMAKE_BINARY_DIR}/test-home/${name}${suffix}")
        # The windows are painted at half their size in device pixels (the layout, in logical
        # pixels, is the same): a quarter of the pixels to fill, where painting took most of the
        # suite's processor time. Tests that look at pixels set their own scale.
        set(env "QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=0.5;XDG_CONFIG_HOME=${home}/config;XDG_DATA_HOME=${home}/data;XDG_CACHE_HOME=${home}/cache")
        if(mode STREQUAL "immediate")
            list(APPEND env "ZEL_SIMCAN_WRITE_QUEUE=0")
        endif()
        if(ARG_FUNCTIONS)
            foreach(group ${ARG_FUNCTIONS})
                string(REPLACE "+" ";" functions "${group}")
                list(GET functions 0 first)
                add_test(NAME ${name}-${first}${suffix} COMMAND ${name} ${functions})
                set_tests_properties(${name}-${first}${suffix} PROPERTIES
                    ENVIRONMENT "${env}" TIMEOUT 300)
            endforeach()
        else()
            add_test(NAME ${name}${suffix} COMMAND ${name})
            set_tests_properties(${name}${suffix} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
        endif()
    endforeach()
    if(ARG_FUNCTIONS)
        string(REPLACE ";" "," functions "${ARG_FUNCTIONS}")
        string(REPLACE "+" "," functions "${functions}")
        add_test(NAME ${name}-functions
            COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${name}> -DFUNCTIONS=${functions}
                -P ${PROJECT_SOURCE_DIR}/cmake/checkfunctions.cmake)
        set_tests_properties(${name}-functions PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
endfunction()

# zel_use_pg_server(<name>): the CTest tests of program <name> (as zel_add_qtest made them) use
# the PostgreSQL server that tests/records starts once for the run.
function(zel_use_pg_server name)
    get_property(tests DIRECTORY PROPERTY TESTS)
    foreach(test ${tests})
        if(test MATCHES "^${name}(-|$)" AND NOT test STREQUAL "${name}-functions")
            set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED pgserver)
            set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
                "ZEL_TEST_PG_SERVER=${ZEL_PG_SERVER_FOLDER}")
        endif()
    endforeach()
endfunction()
