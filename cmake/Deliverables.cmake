# cvii_deliverable(<name> [LIBS <libs>...])
# Builds <name>_core from every .cpp in the current directory except main.cpp, and the executable <name>
# from main.cpp alone, so tests can link the logic without the entry point. LIBS names the platform facilities
# (cvii_platform_<facility>) and libraries the logic uses; a tool links only what it uses.
function(cvii_deliverable name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    add_library(${name}_core STATIC ${sources})
    target_link_libraries(${name}_core PUBLIC cvii_common ${ARG_LIBS})
    add_executable(${name} main.cpp)
    target_link_libraries(${name} PRIVATE ${name}_core)
endfunction()

# cvii_test(<name> [LIBS <libs>...] [LABELS <labels>...] [RESOURCE_LOCK <lock>] [COST <seconds>]
#           [TEST_LABELS [-]<label>:<regex>...]):
# one GoogleTest executable from every *.cpp in the current directory.
# - LABELS go on every test of the executable (default: unit).
# - TEST_LABELS put a label on the tests whose full name (Suite.Test, Prefix/Suite.Test/Param) matches the regular
#   expression, or with a leading "-" take it off again; entries apply in order. They are for labels that only some
#   tests earn:
#     threads   the test hands work to another thread of its own process: a thread it starts, a worker pool it
#               posts to, a loopback server it talks to, a tool that runs a watchdog thread. (Threads that a
#               library starts for itself, such as JavaScriptCore's collector or GLib's workers, do not count.)
#               These tests also run under ThreadSanitizer (the tsan presets). Where every test of a suite goes
#               through the same hand-off (each of the player's tests hears libmpv's events through one wake-up),
#               the label goes on the tests that cover each distinct way across, not on all of them: TSan sees the
#               same accesses again in the rest, at many times the cost.
#     port8778  the test binds the engine's fixed port 127.0.0.1:8778, or runs the application, which asks it for
#               the engine's status. Such a test also holds the port8778 resource lock, so no two of them run at
#               once.
#     serial    the test plays real media against real time (a player's own reading and seeking between stalls) and
#               would measure the machine's load instead of the behaviour: it runs alone (RUN_SERIAL).
#   A pattern that matches no test stops ctest with an error, so a renamed test cannot silently lose its label.
#   The executables with a threads test are what the threads_tests target builds.
# - RESOURCE_LOCK keeps every test of the executable from running at the same time as any other test that holds
#   the same lock.
# - COST (about how many seconds one of its tests takes under the sanitizers) starts the executable's tests before
#   the quick ones. ctest only learns the tests' times from an earlier run in the same build folder; a fresh clone
#   has none, and a long test started last would end the run alone while the other cores idle.
function(cvii_test name)
    cmake_parse_arguments(ARG "" "RESOURCE_LOCK;COST" "LIBS;LABELS;TEST_LABELS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE cvii_test_support ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    if(NOT ARG_LABELS)
        set(ARG_LABELS unit)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
    # gtest_discover_tests flattens list values given to PROPERTIES (LABELS "unit;threads" would come out as the
    # label "unit" and a stray property), so a script that ctest reads after the discovered list sets them, test by
    # test.
    set(patterns "")
    foreach(entry IN LISTS ARG_TEST_LABELS)
        if(NOT entry MATCHES "^(-?[a-z0-9_]+):(.+)$")
            message(FATAL_ERROR "cvii_test(${name}): TEST_LABELS entry \"${entry}\" is not [-]<label>:<regex>")
        endif()
        string(APPEND patterns "    [==[${CMAKE_MATCH_1}]==] [==[${CMAKE_MATCH_2}]==]\n")
    endforeach()
    set(cost 0)
    if(ARG_COST)
        set(cost "${ARG_COST}")
    endif()
    set(lock "")
    if(ARG_RESOURCE_LOCK)
        set(lock "${ARG_RESOURCE_LOCK}")
    endif()
    if("threads" IN_LIST ARG_LABELS OR ARG_TEST_LABELS MATCHES "(^|;)threads:")
        add_dependencies(threads_tests ${name})
    endif()
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
    file(CONFIGURE OUTPUT "${script}" @ONLY CONTENT [===[
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)
if(@name@_TESTS)
    set(labelled "")
    set(patterns
@patterns@    )
    foreach(test IN LISTS @name@_TESTS)
        set(labels [==[@ARG_LABELS@]==])
        set(lock [==[@lock@]==])
        set(rest ${patterns})
        while(rest)
            list(POP_FRONT rest label pattern)
            if(test MATCHES "${pattern}")
                if(label MATCHES "^-(.*)$")
                    list(REMOVE_ITEM labels "${CMAKE_MATCH_1}")
                else()
                    list(APPEND labels "${label}")
                endif()
                list(APPEND labelled "${pattern}")
            endif()
        endwhile()
        if("port8778" IN_LIST labels)
            list(APPEND lock port8778)
        endif()
        list(REMOVE_DUPLICATES labels)
        list(REMOVE_DUPLICATES lock)
        # The programs a test starts keep the headless UI, whatever display the developer's own session has.
        if(lock)
            set_tests_properties("${test}" PROPERTIES LABELS "${labels}" RESOURCE_LOCK "${lock}"
                ENVIRONMENT "CORVANE_UI_BACKEND=headless")
        else()
            set_tests_properties("${test}" PROPERTIES LABELS "${labels}" ENVIRONMENT "CORVANE_UI_BACKEND=headless")
        endif()
        if("serial" IN_LIST labels)
            set_tests_properties("${test}" PROPERTIES RUN_SERIAL TRUE)
        endif()
        if(NOT @cost@ EQUAL 0)
            set_tests_properties("${test}" PROPERTIES COST @cost@)
        endif()
    endforeach()
    set(rest ${patterns})
    while(rest)
        list(POP_FRONT rest label pattern)
        if(NOT pattern IN_LIST labelled)
            message(FATAL_ERROR "@name@: no test matches the ${label} pattern \"${pattern}\"")
        endif()
    endwhile()
endif()
cmake_policy(POP)
]===])
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# cvii_bundle_helpers(<target> <bundle> <program targets>...): after <target> is built, copies the built programs
# into "<bundle>/Contents/Helpers", where a release runs them from (platform/system/SystemPrograms.h); <target> is
# built again, and so lays the bundle out again, when one of those programs changes.
function(cvii_bundle_helpers target bundle)
    set(files "")
    foreach(program IN LISTS ARGN)
        list(APPEND files "$<TARGET_FILE:${program}>")
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${program}")
    endforeach()
    add_dependencies(${target} ${ARGN})
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory "${bundle}/Contents/Helpers"
        COMMAND ${CMAKE_COMMAND} -E copy ${files} "${bundle}/Contents/Helpers/"
        VERBATIM)
endfunction()
