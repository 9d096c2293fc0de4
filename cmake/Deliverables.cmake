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

# cvii_test(<name> [LIBS <libs>...] [LABELS <labels>...] [RESOURCE_LOCK <lock>]): one GoogleTest executable from
# every *.cpp in the current directory. RESOURCE_LOCK keeps its tests from running at the same time as any other
# test that holds the same lock (port8778 for tests that bind the engine's fixed port).
function(cvii_test name)
    cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "LIBS;LABELS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE cvii_test_support ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    if(NOT ARG_LABELS)
        set(ARG_LABELS unit)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
    # gtest_discover_tests flattens list values given to PROPERTIES (LABELS "unit;threads" would come out as the
    # label "unit" and a stray property), so a script that ctest reads after the discovered list sets them.
    set(properties "LABELS [==[${ARG_LABELS}]==]")
    if(ARG_RESOURCE_LOCK)
        string(APPEND properties " RESOURCE_LOCK [==[${ARG_RESOURCE_LOCK}]==]")
    endif()
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
    file(WRITE "${script}" "if(${name}_TESTS)\n    set_tests_properties(\${${name}_TESTS} PROPERTIES ${properties})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
