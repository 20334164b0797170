# The executable as it is shipped: the Windows version block and application manifest, a Release build
# stripped with its symbols in a file of their own, and the release layout for cmake --install and CPack.
# Included before the modules (its compile options must reach every target), tolven_release_executable
# after the executable.

if(WIN32)
  enable_language(RC)
endif()

if(WIN32 AND CMAKE_BUILD_TYPE STREQUAL "Release")
  # No build-machine path in the release binary or its symbols (__FILE__, source locations, DWARF), so
  # that two builds of one commit in different folders give the same bytes. The last matching map wins:
  # the build folders may lie inside the source tree.
  add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.")
  if(TOLVEN_WINDOWS_DEPS)
    add_compile_options("-ffile-prefix-map=${TOLVEN_WINDOWS_DEPS}=deps")
    # g++ names a system header by its real path: Boost's folder is a link to the build machine's.
    file(REAL_PATH "${TOLVEN_WINDOWS_DEPS}/include/boost" boost_headers)
    add_compile_options("-ffile-prefix-map=${boost_headers}=deps/include/boost")
  endif()
  add_compile_options("-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
endif()

function(tolven_release_executable target)
  if(WIN32)
    set(TOLVEN_RC_MANIFEST "${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest")
    configure_file("${PROJECT_SOURCE_DIR}/src/main/windows/tolven-bridge.manifest.in" "${TOLVEN_RC_MANIFEST}" @ONLY)
    configure_file("${PROJECT_SOURCE_DIR}/src/main/windows/tolven-bridge.rc.in"
                   "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc" @ONLY)
    target_sources(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
    set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/${target}.rc" PROPERTIES
      OBJECT_DEPENDS "${TOLVEN_RC_MANIFEST}")
  endif()

  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    # The shipped file carries no symbol table and no debug sections; crash analysis finds them in
    # <executable>.debug beside it, named with its checksum in the .gnu_debuglink section.
    # objcopy writes the time of day into a PE header unless SOURCE_DATE_EPOCH names one: 0, as the
    # linker leaves it.
    set(exe "${target}${CMAKE_EXECUTABLE_SUFFIX}")
    set(objcopy "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=0 "${CMAKE_OBJCOPY}")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${objcopy} --only-keep-debug "${exe}" "${exe}.debug"
      COMMAND ${objcopy} --strip-all "--add-gnu-debuglink=${exe}.debug" "${exe}"
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
      BYPRODUCTS "${CMAKE_CURRENT_BINARY_DIR}/${exe}.debug"
      VERBATIM)
  endif()

  # The release layout: the executable with platform-tools/ beside it, holding the manifest and the
  # folder that the packager fills with the pinned adb the manifest names.
  set(manifest "${CMAKE_CURRENT_BINARY_DIR}/package/manifest.json")
  file(CONFIGURE OUTPUT "${manifest}"
       CONTENT "{\"adbRelativePath\": \"platform-tools/adb${CMAKE_EXECUTABLE_SUFFIX}\"}\n" @ONLY)
  install(TARGETS ${target} RUNTIME DESTINATION .)
  install(FILES "${manifest}" DESTINATION platform-tools)
  install(DIRECTORY DESTINATION platform-tools/platform-tools)

  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" system)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME ${target})
  set(CPACK_PACKAGE_VENDOR "Tolven")
  set(CPACK_PACKAGE_FILE_NAME "${target}-${PROJECT_VERSION}-${system}")
  include(CPack)
endfunction()
