# One static library per source folder, named tolven_<folder>, linking the libraries given after the name.
function(tolven_module name)
  if(name STREQUAL "platform")
    if(WIN32)
      set(os windows)
    else()
      set(os posix)
    endif()
    file(GLOB srcs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/platform/*.cpp"
                                     "${PROJECT_SOURCE_DIR}/src/platform/${os}/*.cpp")
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${name}/*.cpp")
  endif()
  # The process entry itself belongs to the executable, not to the library of its folder.
  list(REMOVE_ITEM srcs "${PROJECT_SOURCE_DIR}/src/main/main.cpp")
  add_library(tolven_${name} STATIC ${srcs})
  target_include_directories(tolven_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(tolven_${name} PUBLIC ${ARGN})
endfunction()
