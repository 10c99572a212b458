# Tests run under Wine: one prefix per build tree, created once by the kvx_wineprefix target, and a
# wrapper (the cross-compiling emulator) that gives every Wine process the prefix's environment.

include(GoogleTest)

set(KVX_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(KVX_TEST_CERTS ${CMAKE_BINARY_DIR}/test-certs)
set(KVX_TEST_SERVER_STATE ${CMAKE_BINARY_DIR}/test-server)
set(KVX_WINE_RUN ${CMAKE_BINARY_DIR}/kvx-wine)
configure_file(${CMAKE_SOURCE_DIR}/cmake/kvx-wine.in ${KVX_WINE_RUN} @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KVX_WINE_RUN})

find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The WINE fixture: a persistent, warmed-up wineserver and the loopback test servers (one per
# transport variant, tests/server) for the whole run; both are stopped at the end. The test
# environment (KVX_* variables) comes from the kvx-wine wrapper.
add_test(NAME wine_up COMMAND sh -c "\"$0\" --up && \"$1\" start \"$2\" \"$3\""
         ${KVX_WINE_RUN} ${CMAKE_SOURCE_DIR}/scripts/test-server ${KVX_TEST_SERVER_STATE} ${KVX_TEST_CERTS})
add_test(NAME wine_down COMMAND sh -c "\"$1\" stop \"$2\"; \"$0\" --down"
         ${KVX_WINE_RUN} ${CMAKE_SOURCE_DIR}/scripts/test-server ${KVX_TEST_SERVER_STATE})
set_tests_properties(wine_up PROPERTIES FIXTURES_SETUP WINE)
set_tests_properties(wine_down PROPERTIES FIXTURES_CLEANUP WINE)

# kvx_add_gtest(<target> SOURCES ... [LIBS ...] [HOST_NAME <exe name>] [PROPERTIES ...] [NO_MAIN])
# A GoogleTest executable linked with the test support library, each test a CTest entry run under
# Wine. HOST_NAME gives the executable another file name (behaviour that depends on the name of the
# host process, such as OUTLOOK.EXE).
function(kvx_add_gtest target)
  cmake_parse_arguments(T "NO_MAIN" "HOST_NAME" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE kvx_test_support ${T_LIBS})
  target_link_options(${target} PRIVATE -municode)
  if(NOT T_NO_MAIN)
    target_link_libraries(${target} PRIVATE kvx_test_main)
  endif()
  if(T_HOST_NAME)
    get_filename_component(base ${T_HOST_NAME} NAME_WE)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${base})
  endif()
  add_dependencies(${target} kvx_wineprefix)
  # Properties pass through the discovery script flattened: no list-valued ones here.
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    TEST_PREFIX "${target}."
    PROPERTIES FIXTURES_REQUIRED WINE TIMEOUT 120
               ${T_PROPERTIES})
endfunction()

# kvx_test_host(<target> <source-target> <exe name>)
# A copy of a test executable under another file name, as a separate target.
function(kvx_test_host target source name)
  set(out ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${source}> ${out}
    DEPENDS ${source} VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${out})
endfunction()

# kvx_add_python_tests(<name> <dir>): unittest discovery in a folder of Python tests.
function(kvx_add_python_tests name dir)
  add_test(NAME ${name}
    COMMAND ${Python3_EXECUTABLE} -m unittest discover -s ${dir} -p "test_*.py"
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()
