# Compiler settings and the helpers that declare the system's modules.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()

find_program(KVX_CCACHE ccache)
if(KVX_CCACHE)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/ccache-launcher.in ${CMAKE_BINARY_DIR}/ccache-launcher @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_BINARY_DIR}/ccache-launcher)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_BINARY_DIR}/ccache-launcher)
endif()

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  set(KVX_ARCH_I686 ON)
else()
  set(KVX_ARCH_I686 OFF)
endif()

# Wine's dbghelp reads DWARF 4, not g++ 12's default DWARF 5. Source paths are kept relative to the
# source root (debug information, __FILE__), so objects do not depend on where the tree is.
add_compile_options(-Wall -Wextra -gdwarf-4
                    $<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>
                    $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=>)
add_compile_definitions(UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601
                        STRICT _CRT_SECURE_NO_WARNINGS)
# C++ exceptions cross the system's modules (a request in KVXRPC32 throws, the store provider
# catches). x86_64 unwinds through the system's SEH tables, so every module links the runtime
# statically and imports only system DLLs. i686 unwinds with DWARF-2 tables that each module
# registers with its unwinder; one static unwinder per module cannot follow a throw into another
# module, so on i686 all modules share the toolchain's runtime DLL (and the thread library it
# needs), shipped beside them.
if(KVX_ARCH_I686)
  add_link_options(-shared-libgcc -static-libstdc++)
  foreach(dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "the i686 runtime ${dll} is missing")
    endif()
    file(COPY ${path} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    list(APPEND KVX_RUNTIME_DLLS ${path})
  endforeach()
else()
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

# Module code compiles over one precompiled header of the system headers (windows.h, MAPI, MSXML):
# half of a module source's compile time on x86_64, a third on i686. It changes no flags and no
# code: the header builds with the module code's own flags, and every target of module code (those
# under src, platform and tools, once all are known) reuses it, but a target with the property
# KVX_NO_MODULE_PCH.
add_library(kvx_module_pch STATIC ${CMAKE_SOURCE_DIR}/src/pch/ModulePch.cpp)
target_precompile_headers(kvx_module_pch PRIVATE ${CMAKE_SOURCE_DIR}/src/pch/ModulePch.h)

# kvx_pch_guid_sources_alone(<target>): a source that defines GUIDs (includes initguid.h) builds
# without the precompiled header, which has already included the GUID declarations that the source
# must expand as definitions. It stays out of unity batches too.
function(kvx_pch_guid_sources_alone target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  foreach(source ${sources})
    if(source MATCHES "\\.(cpp|cxx|cc)$" AND NOT source MATCHES "^\\$<")
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
      file(STRINGS ${path} guids REGEX "#include <initguid.h>")
      if(guids)
        set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES
                                    SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endforeach()
endfunction()

function(kvx_module_pch_in dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(sources ${target} SOURCES)
    get_target_property(without ${target} KVX_NO_MODULE_PCH)
    if(NOT without AND type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$"
       AND sources MATCHES "\\.(cpp|cxx|cc)(;|$)")
      target_precompile_headers(${target} REUSE_FROM kvx_module_pch)
      kvx_pch_guid_sources_alone(${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    kvx_module_pch_in(${subdir})
  endforeach()
endfunction()
function(kvx_module_pch)
  foreach(dir src platform tools)
    kvx_module_pch_in(${CMAKE_SOURCE_DIR}/${dir})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kvx_module_pch)

# kvx_def_for_arch(<out-var> <name> <def-file>...)
# Joins the module definitions (the first holds the LIBRARY line, the others only export lines) for
# this architecture. They list i686 stdcall entry points as "Name = Name@N"; on x86_64 there is no
# decoration, so the mapping becomes the plain name. A line holding only a decorated name ("Name@N")
# exports that spelling too and exists on i686 only.
function(kvx_def_for_arch out name)
  set(text "")
  foreach(def ${ARGN})
    get_filename_component(def_abs ${def} ABSOLUTE)
    file(READ ${def_abs} part)
    string(APPEND text "${part}\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def_abs})
  endforeach()
  if(NOT KVX_ARCH_I686)
    string(REGEX REPLACE "([A-Za-z_][A-Za-z0-9_]*)[ \t]*=[ \t]*[A-Za-z_][A-Za-z0-9_]*@[0-9]+" "\\1" text "${text}")
    string(REGEX REPLACE "\n[ \t]*[A-Za-z_][A-Za-z0-9_]*@[0-9]+[^\n]*" "" text "${text}")
  endif()
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${name}.def)
  file(GENERATE OUTPUT ${gen} CONTENT "${text}")
  set(${out} ${gen} PARENT_SCOPE)
endfunction()

# kvx_module(<target> OUTPUT_NAME <name> [DEF <file.def>...] [SUFFIX .dll] SOURCES ... [LIBS ...])
# A shared module with its real file name and exports from its module definitions.
function(kvx_module target)
  cmake_parse_arguments(M "" "OUTPUT_NAME;SUFFIX" "DEF;SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${M_SOURCES})
  if(M_DEF)
    kvx_def_for_arch(def ${target} ${M_DEF})
    target_sources(${target} PRIVATE ${def})
  endif()
  if(NOT M_SUFFIX)
    set(M_SUFFIX .dll)
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${M_OUTPUT_NAME}
                        SUFFIX ${M_SUFFIX} IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")
  target_link_libraries(${target} PRIVATE ${M_LIBS})
endfunction()

# kvx_program(<target> OUTPUT_NAME <name> [WINDOWS] SOURCES ... [LIBS ...])
function(kvx_program target)
  cmake_parse_arguments(P "WINDOWS" "OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  if(P_WINDOWS)
    add_executable(${target} WIN32 ${P_SOURCES})
    target_link_options(${target} PRIVATE -municode)
  else()
    add_executable(${target} ${P_SOURCES})
    target_link_options(${target} PRIVATE -municode)
  endif()
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${P_OUTPUT_NAME})
  target_link_libraries(${target} PRIVATE ${P_LIBS})
endfunction()
