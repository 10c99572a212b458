# The tree's in-process COM servers, registered into the tests' Wine prefix (regsvr32 /s) before
# any test and again whenever one of them changes.
#   kvx_register_com_server(<module target>)
# Tests run in copies of the prefix (the slots), made again from it whenever its ready file
# changes: after registering, the ready file gets a new value so that every slot takes the new
# registry. All servers share one stamp, as each registration rewrites the ready file that the
# stamp depends on (a stamp per server would make them re-run each other endlessly).
# Target kvx_com_servers: what tests that create one of the classes depend on.

function(kvx_register_com_server target)
  set_property(GLOBAL APPEND PROPERTY KVX_COM_SERVERS ${target})
endfunction()

function(kvx_com_registration)
  get_property(servers GLOBAL PROPERTY KVX_COM_SERVERS)
  if(NOT KVX_BUILD_TESTS OR NOT servers)
    add_custom_target(kvx_com_servers)
    return()
  endif()
  if(KVX_ARCH_I686 AND KVX_WIN32_MODE STREQUAL "none")
    # 32-bit programs cannot run on this machine: nothing can register them (nor test them).
    add_custom_target(kvx_com_servers)
    return()
  endif()
  set(stamp ${CMAKE_BINARY_DIR}/com-servers.stamp)
  set(ready ${KVX_WINEPREFIX}/.kvx-ready)
  set(commands)
  foreach(server ${servers})
    # By file name from the modules' folder: Wine's regsvr32 takes no Unix path. Under qemu-i386 a
    # loaded machine now and then sees regsvr32 killed while it starts: three attempts.
    set(name $<TARGET_FILE_NAME:${server}>)
    set(once "'${KVX_WINE_RUN}' regsvr32 /s ${name}")
    list(APPEND commands COMMAND sh -c "${once} || ${once} || ${once}")
  endforeach()
  add_custom_command(OUTPUT ${stamp}
    ${commands}
    # Stopping the prefix's wineserver writes its registry to disk, where the slots copy it from.
    COMMAND ${KVX_WINE_RUN} --down
    COMMAND sh -c "date +%s.%N >'${ready}'"
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${servers} ${ready}
    WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
    COMMENT "Registering the COM servers in the tests' Wine prefix" VERBATIM)
  add_custom_target(kvx_com_servers ALL DEPENDS ${stamp})
  add_dependencies(kvx_com_servers kvx_wineprefix)
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kvx_com_registration)
