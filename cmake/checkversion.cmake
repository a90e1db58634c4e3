# cmake -DPROGRAM=<program> -DNAME=<its name> -DVERSION=<project version>
#       [-DNODISPLAY_MESSAGE=<regex>] -P checkversion.cmake
# Fails unless "PROGRAM --version" prints "NAME VERSION" and exits with 0, and "PROGRAM --help"
# prints its usage and exits with 0, both without a display: a program that made its application
# object first would abort without one.
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
unset(ENV{QT_QPA_PLATFORM})
execute_process(COMMAND ${PROGRAM} --version
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
string(REPLACE "." "\\." version_pattern "${VERSION}")
if(NOT result EQUAL 0 OR NOT out MATCHES "^${NAME} ${version_pattern}( \\([^\n]+\\))?\n$")
    message(FATAL_ERROR "${PROGRAM} --version: exit ${result}, printed '${out}' ${err}; "
        "wanted '${NAME} ${VERSION}', a product line in brackets after it or not")
endif()
if(NODISPLAY_MESSAGE)
    # Started without a display, it says what it needs instead of aborting.
    execute_process(COMMAND ${PROGRAM}
        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result TIMEOUT 20)
    if(NOT result EQUAL 1 OR NOT err MATCHES "${NODISPLAY_MESSAGE}")
        message(FATAL_ERROR "${PROGRAM} without a display: exit ${result}, printed '${err}'; "
            "wanted exit 1 and '${NODISPLAY_MESSAGE}'")
    endif()
endif()
execute_process(COMMAND ${PROGRAM} --help
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT out MATCHES "^Usage: [^\n]*${NAME}")
    message(FATAL_ERROR "${PROGRAM} --help: exit ${result}, printed '${out}' ${err}")
endif()
