# Fuzz targets for the parsers of untrusted input.
#
# cvii_fuzz_target(<name> SOURCES <file.cpp>... [LIBS <libs>...] [CORPUS <folder>] [DICT <file>] [RUNS <n>]
#                  [SEED <n>] [MAX_LEN <n>])
#
# Each source set defines `extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)` (include
# tests/fuzz/driver/FuzzTarget.h for its declaration) and may define LLVMFuzzerInitialize. The executable <name> is
# linked with the project's replay driver (tests/fuzz/driver/FuzzDriver.cpp, built once as cvii_fuzz_driver), which
# runs every file of the seed corpus, then RUNS deterministic mutations of it (fixed SEED, inputs at most MAX_LEN
# bytes). ctest runs it as test <name> with label "fuzz"; under the asan preset that is the sanitizer run.
#
# CORPUS defaults to tests/fuzz/corpus/<name>/ and must exist; DICT defaults to tests/fuzz/dict/<name>.dict when that
# file exists (libFuzzer's dictionary format). A relative CORPUS or DICT is taken from the calling folder.
#
# With -DCVII_LIBFUZZER=ON (Clang only) the targets link libFuzzer instead, for coverage-guided runs by hand; the
# ctest entry then runs libFuzzer for RUNS executions and writes new inputs into the build folder, never the corpus.
include_guard(GLOBAL)

set(CVII_FUZZ_RUNS 20000 CACHE STRING "Mutated inputs each fuzz target's ctest run tries after its seed corpus")
option(CVII_LIBFUZZER "Link fuzz targets with Clang's libFuzzer (-fsanitize=fuzzer) instead of the replay driver" OFF)

if(CVII_LIBFUZZER AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "CVII_LIBFUZZER needs Clang; ${CMAKE_CXX_COMPILER_ID} has no libFuzzer")
endif()

# The folder that holds driver/, corpus/ and dict/.
cmake_path(SET _cvii_fuzz_root NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/../tests/fuzz")
set_property(GLOBAL PROPERTY CVII_FUZZ_ROOT "${_cvii_fuzz_root}")
unset(_cvii_fuzz_root)

function(cvii_fuzz_target name)
    cmake_parse_arguments(ARG "" "CORPUS;DICT;RUNS;SEED;MAX_LEN" "SOURCES;LIBS" ${ARGN})
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "cvii_fuzz_target(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT ARG_SOURCES)
        message(FATAL_ERROR "cvii_fuzz_target(${name}): SOURCES is required")
    endif()
    get_property(fuzz_root GLOBAL PROPERTY CVII_FUZZ_ROOT)

    if(NOT ARG_CORPUS)
        set(ARG_CORPUS "${fuzz_root}/corpus/${name}")
    endif()
    cmake_path(ABSOLUTE_PATH ARG_CORPUS BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
    if(NOT IS_DIRECTORY "${ARG_CORPUS}")
        message(FATAL_ERROR "cvii_fuzz_target(${name}): no seed corpus folder ${ARG_CORPUS}")
    endif()
    if(NOT ARG_DICT AND EXISTS "${fuzz_root}/dict/${name}.dict")
        set(ARG_DICT "${fuzz_root}/dict/${name}.dict")
    endif()
    if(ARG_DICT)
        cmake_path(ABSOLUTE_PATH ARG_DICT BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
    endif()
    if(NOT ARG_RUNS)
        set(ARG_RUNS ${CVII_FUZZ_RUNS})
    endif()
    if(NOT ARG_SEED)
        set(ARG_SEED 20240611)
    endif()
    if(NOT ARG_MAX_LEN)
        set(ARG_MAX_LEN 4096)
    endif()

    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE "${fuzz_root}/driver")
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})

    if(CVII_LIBFUZZER)
        target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
        set(scratch "${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus")
        file(MAKE_DIRECTORY "${scratch}")
        set(arguments -runs=${ARG_RUNS} -seed=${ARG_SEED} -max_len=${ARG_MAX_LEN})
        if(ARG_DICT)
            list(APPEND arguments -dict=${ARG_DICT})
        endif()
        # libFuzzer adds what it finds to the first folder: the scratch one.
        add_test(NAME ${name} COMMAND ${name} ${arguments} "${scratch}" "${ARG_CORPUS}")
    else()
        if(NOT TARGET cvii_fuzz_driver)
            add_library(cvii_fuzz_driver STATIC "${fuzz_root}/driver/FuzzDriver.cpp")
            target_include_directories(cvii_fuzz_driver PUBLIC "${fuzz_root}/driver")
        endif()
        target_link_libraries(${name} PRIVATE cvii_fuzz_driver)
        set(arguments --runs=${ARG_RUNS} --seed=${ARG_SEED} --max-len=${ARG_MAX_LEN} --artifact-prefix=${name}-)
        if(ARG_DICT)
            list(APPEND arguments --dict=${ARG_DICT})
        endif()
        add_test(NAME ${name} COMMAND ${name} ${arguments} "${ARG_CORPUS}")
    endif()
    # A fuzz run is one of the longest tests under the sanitizers: COST starts it early, so it does not end the run
    # alone on a machine with few cores.
    set_tests_properties(${name} PROPERTIES LABELS fuzz WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" COST 60)
endfunction()
