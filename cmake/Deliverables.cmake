# cvii_deliverable(<name> [LIBS <libs>...])
# Builds <name>_core from every .cpp in the current directory except main.cpp, and the executable <name>
# from main.cpp alone, so tests can link the logic without the entry point.
function(cvii_deliverable name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    add_library(${name}_core STATIC ${sources})
    target_link_libraries(${name}_core PUBLIC cvii_common cvii_platform ${ARG_LIBS})
    add_executable(${name} main.cpp)
    target_link_libraries(${name} PRIVATE ${name}_core)
endfunction()

# cvii_test(<name> [LIBS <libs>...]): one GoogleTest executable from every *.cpp in the current directory.
function(cvii_test name)
    cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE cvii_test_support ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    if(NOT ARG_LABELS)
        set(ARG_LABELS unit)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
