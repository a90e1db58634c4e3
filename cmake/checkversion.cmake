# cmake -DPROGRAM=<program> -DNAME=<its name> -DVERSION=<project version> -P checkversion.cmake
# Fails unless "PROGRAM --version" prints "NAME VERSION" and exits with 0, and "PROGRAM --help"
# prints its usage and exits with 0, both without a display: a program that made its application
# object first would abort without one.
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
unset(ENV{QT_QPA_PLATFORM})
execute_process(COMMAND ${PROGRAM} --version
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT out STREQUAL "${NAME} ${VERSION}\n")
    message(FATAL_ERROR "${PROGRAM} --version: exit ${result}, printed '${out}' ${err}; "
        "wanted '${NAME} ${VERSION}'")
endif()
execute_process(COMMAND ${PROGRAM} --help
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT out MATCHES "^Usage: [^\n]*${NAME}")
    message(FATAL_ERROR "${PROGRAM} --help: exit ${result}, printed '${out}' ${err}")
endif()
