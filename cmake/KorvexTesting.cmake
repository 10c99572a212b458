# Tests run under Wine: one prefix per build tree, created once by the kvx_wineprefix target, and a
# wrapper (the cross-compiling emulator) that gives every Wine process the prefix's environment.

set(KVX_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(KVX_TEST_CERTS ${CMAKE_BINARY_DIR}/test-certs)
set(KVX_TEST_SERVER_STATE ${CMAKE_BINARY_DIR}/test-server)
set(KVX_WINE_RUN ${CMAKE_BINARY_DIR}/kvx-wine)
get_filename_component(kvx_deps_root ${KVX_DEPS_PREFIX} DIRECTORY)
set(KVX_WINE_TEMPLATES ${kvx_deps_root}/wine CACHE PATH "Where booted Wine prefixes are kept for copying")
configure_file(${CMAKE_SOURCE_DIR}/cmake/kvx-wine.in ${KVX_WINE_RUN} @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KVX_WINE_RUN})

find_package(Python3 REQUIRED COMPONENTS Interpreter)

# How this machine runs 32-bit Windows programs (scripts/wine-env): natively, under emulation, or not
# at all. Under emulation a process costs about a minute, so the i686 tree registers one sampled
# process per executable instead of its shards.
execute_process(COMMAND sh -c ". '${CMAKE_SOURCE_DIR}/scripts/wine-env' && echo $KVX_WIN32_MODE"
                OUTPUT_VARIABLE KVX_WIN32_MODE OUTPUT_STRIP_TRAILING_WHITESPACE)
if(KVX_ARCH_I686 AND NOT KVX_WIN32_MODE STREQUAL "native")
  set(KVX_TEST_SAMPLED ON)
else()
  set(KVX_TEST_SAMPLED OFF)
endif()

# Tests run in parallel, each in one slot of a pool of Wine prefixes (copies of the tree's prefix,
# each with its own persistent wineserver and loopback test servers; kvx-wine picks the slot CTest
# gives the test). scripts/test passes the resource file and -j with the slot count, and the count
# for this machine (scripts/test-slots: several per core, capped by memory).
execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/test-slots OUTPUT_VARIABLE kvx_slots
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE kvx_slots_failed)
if(kvx_slots_failed)
  message(FATAL_ERROR "scripts/test-slots failed")
endif()
set(KVX_TEST_SLOTS ${kvx_slots} CACHE STRING "Wine prefixes the tests run in side by side")
set(slots "")
math(EXPR last "${KVX_TEST_SLOTS} - 1")
foreach(i RANGE ${last})
  if(i GREATER 0)
    string(APPEND slots ",")
  endif()
  string(APPEND slots "{\"id\":\"${i}\",\"slots\":1}")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/test-resources.json
     "{\"version\":{\"major\":1,\"minor\":0},\"local\":[{\"wineprefix\":[${slots}]}]}\n")
set(KVX_TEST_RESULTS ${CMAKE_BINARY_DIR}/test-results)

# The WINE fixture: before the first test, what a previous run left running is stopped; each slot's
# wineserver and test servers start with the slot's first test (kvx-wine); after the last test
# all of them are stopped.
add_test(NAME wine_up COMMAND ${KVX_WINE_RUN} --down)
add_test(NAME wine_down COMMAND ${KVX_WINE_RUN} --down)
set_tests_properties(wine_up PROPERTIES FIXTURES_SETUP WINE)
set_tests_properties(wine_down PROPERTIES FIXTURES_CLEANUP WINE)

# Test code builds in unity batches over one precompiled header of the heavy headers (windows.h,
# MAPI, GoogleTest/GoogleMock, the standard library), shared by every test target: those headers are
# most of a test source's compile time. Module code, and the static libraries of module code that
# tests link, build file by file with the flags they ship with, over a header of their own.
add_library(kvx_test_pch STATIC ${CMAKE_SOURCE_DIR}/tests/support/TestPch.cpp)
target_link_libraries(kvx_test_pch PRIVATE kvx::gmock)
target_precompile_headers(kvx_test_pch PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/TestPch.h)
# Test code carries line tables and function names only (-g1): what a stack walk or a crash report
# of a test shows, at two thirds of the compile time of full debug information and a quarter of its
# object size. It is optimized for debugging (-Og): about 40% less compile time than -O2 (and less
# than -O0, whose code is larger), while what it drives, module code, keeps its shipped flags. The
# header and its users share the flags.
set(KVX_TEST_CODE_OPTIONS -g1 -Og)
target_compile_options(kvx_test_pch PRIVATE ${KVX_TEST_CODE_OPTIONS})

# kvx_test_code(<target>): builds a target of test code that way; a source that defines GUIDs builds
# alone and without the header (kvx_pch_guid_sources_alone).
option(KVX_TEST_UNITY "Build test code in unity batches" ON)
function(kvx_test_code target)
  if(KVX_TEST_UNITY)
    set_property(GLOBAL APPEND PROPERTY KVX_UNITY_TARGETS ${target})
  endif()
  target_precompile_headers(${target} REUSE_FROM kvx_test_pch)
  # g++ 12 reports short std::wstring copies as out-of-bounds wmemcpy calls once tests
  # inline them into each other (i686, unity batches): known false positives in its headers.
  target_compile_options(${target} PRIVATE ${KVX_TEST_CODE_OPTIONS} -Wno-array-bounds -Wno-stringop-overread)
  kvx_pch_guid_sources_alone(${target})
endfunction()

# The unity batches of test code, made once every source and its properties are known (the end of
# the configure). They include their sources by paths relative to the source root (found through
# -iquote), not by absolute paths as CMake's own unity builds do: a clone in another folder then
# writes the same batches and hits ccache's direct mode, where absolute paths would make each batch
# a direct-mode miss that is preprocessed again. Sources with compile settings of their own, and
# those outside the source root, build alone. CMake's order and batch size.
set(KVX_UNITY_BATCH 8)
function(kvx_unity_batches)
  get_property(targets GLOBAL PROPERTY KVX_UNITY_TARGETS)
  foreach(target ${targets})
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(bin ${target} BINARY_DIR)
    set(batch "")
    set(count 0)
    set(index 0)
    set(batched "")
    set(unity "")
    # A source listed twice (a glob and by name) builds once, where it is first listed.
    set(paths "")
    foreach(source ${sources})
      if(source MATCHES "\\.(cpp|cxx|cc)$" AND NOT source MATCHES "^\\$<")
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
        list(APPEND paths ${path})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES paths)
    foreach(path ${paths} "")
      set(take OFF)
      if(path)
        file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${path})
        set(take ON)
        if(rel MATCHES "^\\.\\./")
          set(take OFF)
        endif()
        # Header-only holds for every target of the source's folder: a source that another target
        # of the folder has batched is still this target's to batch.
        get_property(marked GLOBAL PROPERTY "KVX_UNITY_MEMBER ${dir} ${path}")
        foreach(prop SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY COMPILE_OPTIONS COMPILE_DEFINITIONS
                     COMPILE_FLAGS INCLUDE_DIRECTORIES)
          get_source_file_property(value ${path} TARGET_DIRECTORY ${target} ${prop})
          if(value AND NOT (prop STREQUAL "HEADER_FILE_ONLY" AND marked))
            set(take OFF)
          endif()
        endforeach()
      endif()
      if(take)
        string(APPEND batch "#include \"${rel}\"\n")
        list(APPEND batched ${path})
        set_property(GLOBAL PROPERTY "KVX_UNITY_MEMBER ${dir} ${path}" ON)
        math(EXPR count "${count} + 1")
      endif()
      if(count GREATER 0 AND (count EQUAL KVX_UNITY_BATCH OR path STREQUAL ""))
        set(file ${bin}/${target}.unity/unity_${index}.cxx)
        file(CONFIGURE OUTPUT ${file} CONTENT "/* unity batch of ${target} */\n${batch}" @ONLY)
        list(PREPEND unity ${file})
        set_source_files_properties(${file} TARGET_DIRECTORY ${target} PROPERTIES
                                    COMPILE_OPTIONS "-iquote;${CMAKE_SOURCE_DIR}")
        set(batch "")
        set(count 0)
        math(EXPR index "${index} + 1")
      endif()
    endforeach()
    if(batched)
      set_source_files_properties(${batched} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
      # Linked first and last batch first, as CMake's own unity builds link them: the order the
      # static initialisers register the test cases in, which gives each shard its cases.
      set_property(TARGET ${target} PROPERTY SOURCES ${unity} ${sources})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kvx_unity_batches)

# kvx_add_gtest(<target> SOURCES ... [LIBS ...] [HOST_NAME <exe name>] [SHARDS <n>] [SAMPLE <n>]
#               [COST <seconds>] [CASE_TIMEOUT <seconds>] [EMULATION_SKIP <gtest patterns>...]
#               [PROPERTIES ...] [NO_MAIN])
# A GoogleTest executable linked with the test support library. Its cases run as SHARDS CTest
# entries (<target>.0, ...), each one process that runs its share of the cases (scripts/gtest-run:
# every case reported by name, a crashing case does not take its shard's other cases with it).
# Where a process costs a minute (i686 under emulation) one entry, <target>.sample, runs SAMPLE
# cases spread over the suites (0: all of them), leaving out the cases of EMULATION_SKIP (those the
# emulator itself cannot run) and those that start another process or a thread: they run wherever
# 32-bit programs run natively. HOST_NAME gives the executable another file name (behaviour that depends
# on the name of the host process, such as OUTLOOK.EXE). COST, about the seconds one entry takes,
# makes CTest start the long entries first in a tree that has no timings of its own yet (a fresh
# clone), so that a run does not end waiting on a long entry that started last. CASE_TIMEOUT (default
# 600) is how long one case may run before gtest-run takes it for hung: on 2 cores under a whole run
# (several slots a core, both trees) a case that works for two minutes alone has taken over five.
function(kvx_add_gtest target)
  cmake_parse_arguments(T "NO_MAIN" "HOST_NAME;SHARDS;SAMPLE;COST;CASE_TIMEOUT"
                        "SOURCES;LIBS;PROPERTIES;EMULATION_SKIP" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE kvx_test_support ${T_LIBS})
  target_link_options(${target} PRIVATE -municode)
  if(KVX_ARCH_I686)
    # A stack walk makes Wine's 32-bit dbghelp read the image's DWARF (over 100 MB for the largest
    # test executables); beside a long run's own memory that outgrows 2 GB of address space.
    target_link_options(${target} PRIVATE -Wl,--large-address-aware)
  endif()
  kvx_test_code(${target})
  if(NOT T_NO_MAIN)
    target_link_libraries(${target} PRIVATE kvx_test_main)
  endif()
  if(T_HOST_NAME)
    get_filename_component(base ${T_HOST_NAME} NAME_WE)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${base})
  endif()
  add_dependencies(${target} kvx_wineprefix)
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()
  if(NOT DEFINED T_SAMPLE)
    set(T_SAMPLE 12)
  endif()
  if(NOT T_CASE_TIMEOUT)
    set(T_CASE_TIMEOUT 600)
  endif()
  kvx_gtest_run(run ${target} ${target} ${T_CASE_TIMEOUT})
  if(KVX_TEST_SAMPLED)
    string(REPLACE ";" ":" skip "${T_EMULATION_SKIP}")
    # gtest-run also leaves out the cases that start other processes or threads, found in the
    # sources; an executable that runs whole (SAMPLE 0: the smoke tests) keeps them.
    set(sources_file ${CMAKE_BINARY_DIR}/test-sources/${target}.txt)
    set(paths)
    foreach(source ${T_SOURCES})
      get_filename_component(path ${source} ABSOLUTE)
      list(APPEND paths ${path})
    endforeach()
    string(REPLACE ";" "\n" paths "${paths}")
    if(T_SAMPLE EQUAL 0)
      set(paths "")
    endif()
    file(WRITE ${sources_file} "${paths}\n")
    add_test(NAME ${target}.sample COMMAND ${run} --sample ${T_SAMPLE} --skip=${skip} --sources ${sources_file})
    set(entries ${target}.sample)
  else()
    set(entries)
    math(EXPR last "${T_SHARDS} - 1")
    foreach(k RANGE ${last})
      add_test(NAME ${target}.${k} COMMAND ${run} --shard ${k} --shards ${T_SHARDS})
      list(APPEND entries ${target}.${k})
    endforeach()
  endif()
  set(labels ${target})
  if(KVX_TEST_SAMPLED)
    list(APPEND labels sample)
  endif()
  set_tests_properties(${entries} PROPERTIES FIXTURES_REQUIRED WINE RESOURCE_GROUPS wineprefix:1
                       TIMEOUT 3600 LABELS "${labels}")
  if(T_COST)
    set_tests_properties(${entries} PROPERTIES COST ${T_COST})
  endif()
  if(T_PROPERTIES)
    set_tests_properties(${entries} PROPERTIES ${T_PROPERTIES})
  endif()
endfunction()

# kvx_gtest_run(<out-var> <target> <name> <case timeout>): the command of one CTest entry of a
# GoogleTest executable (scripts/gtest-run), its results under <name>.
function(kvx_gtest_run out target name timeout)
  set(${out} ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/gtest-run --wine ${KVX_WINE_RUN}
      --exe $<TARGET_FILE:${target}> --name ${name} --results ${KVX_TEST_RESULTS} --case-timeout ${timeout}
      PARENT_SCOPE)
endfunction()

# kvx_ui_shots(<target> [FILTER <gtest patterns>])
# The screenshot run's entry of a test executable, <target>.shots.0 with the label "ui-shots": its
# cases named Shot* (or those of FILTER), which call WindowShot::Check. scripts/ui-shots runs the
# label under Xvfb in a prefix slot of Wine's x11 driver, where the cases also take and check their
# pictures; the ordinary runs leave the label out, as the same cases check the layout in the
# executable's own entries. Not where the i686 tree runs emulated.
function(kvx_ui_shots target)
  cmake_parse_arguments(S "" "FILTER" "" ${ARGN})
  if(KVX_TEST_SAMPLED)
    return()
  endif()
  if(NOT S_FILTER)
    set(S_FILTER "*.Shot*")
  endif()
  kvx_gtest_run(run ${target} ${target}.shots 120)
  add_test(NAME ${target}.shots.0 COMMAND ${run} --filter ${S_FILTER})
  set_tests_properties(${target}.shots.0 PROPERTIES FIXTURES_REQUIRED WINE RESOURCE_GROUPS wineprefix:1
                       TIMEOUT 600 LABELS ui-shots)
endfunction()

# kvx_test_host(<target> <source-target> <exe name>)
# A copy of a test executable under another file name, as a separate target. The copy carries no
# debug information: a stack walk in a process of a 100 MB test image makes Wine's 32-bit dbghelp
# read all of its DWARF, which at that size crashes it now and then.
function(kvx_test_host target source name)
  set(out ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_STRIP} --strip-debug -o ${out} $<TARGET_FILE:${source}>
    DEPENDS ${source} VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${out})
endfunction()

# kvx_add_python_tests(<name> <dir>): unittest discovery in a folder of Python tests.
function(kvx_add_python_tests name dir)
  add_test(NAME ${name}
    COMMAND ${Python3_EXECUTABLE} -m unittest discover -s ${dir} -p "test_*.py"
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  # The test server's suite takes under a minute alone and over five on 2 cores under a whole run.
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
endfunction()
