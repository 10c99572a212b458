# Third-party libraries: zlib from Debian's mingw package; SQLite, JsonCpp and GoogleTest built by
# scripts/setup into KVX_DEPS_PREFIX.

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

function(kvx_import_static name lib incdir)
  if(NOT EXISTS ${lib})
    message(FATAL_ERROR "${lib} is missing: run scripts/setup")
  endif()
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${lib}
                        INTERFACE_INCLUDE_DIRECTORIES ${incdir})
endfunction()

kvx_import_static(kvx::sqlite3 ${KVX_DEPS_PREFIX}/lib/libsqlite3.a ${KVX_DEPS_PREFIX}/include)
kvx_import_static(kvx::jsoncpp ${KVX_DEPS_PREFIX}/lib/libjsoncpp.a ${KVX_DEPS_PREFIX}/include)
if(KVX_BUILD_TESTS)
  kvx_import_static(kvx::gtest ${KVX_DEPS_PREFIX}/lib/libgtest.a ${KVX_DEPS_PREFIX}/include)
  kvx_import_static(kvx::gmock ${KVX_DEPS_PREFIX}/lib/libgmock.a ${KVX_DEPS_PREFIX}/include)
  set_property(TARGET kvx::gmock APPEND PROPERTY INTERFACE_LINK_LIBRARIES kvx::gtest)
endif()
