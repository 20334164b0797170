# Instrumented variants of the whole build.
#   TOLVEN_SANITIZE: AddressSanitizer and UndefinedBehaviorSanitizer on every target; any finding aborts.
#   TOLVEN_FUZZ:     clang only; additionally builds the libFuzzer targets under fuzz/.
option(TOLVEN_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TOLVEN_FUZZ "Build the libFuzzer targets (clang) with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(TOLVEN_SANITIZE OR TOLVEN_FUZZ)
  set(tolven_san_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Calls through a function pointer of another type are how Asio's type-erased handlers work.
    # (With clang 14 that check also breaks the assembly of coroutine frames.)
    list(APPEND tolven_san_flags -fno-sanitize=function)
    include(CheckCXXSourceCompiles)
    check_cxx_source_compiles("#include <source_location>
      int main() { return static_cast<int>(std::source_location::current().line()); }" TOLVEN_HAS_SOURCE_LOCATION)
    if(NOT TOLVEN_HAS_SOURCE_LOCATION)
      list(APPEND tolven_san_flags -include "${PROJECT_SOURCE_DIR}/cmake/source_location_shim.hpp")
    endif()
  endif()
  add_compile_options(${tolven_san_flags})
  add_link_options(-fsanitize=address,undefined)
endif()

if(TOLVEN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TOLVEN_FUZZ needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++-14")
  endif()
  # Coverage for every library; the fuzzer's own main() is linked into the fuzz targets only.
  add_compile_options(-fsanitize=fuzzer-no-link
                      "-fsanitize-coverage-ignorelist=${PROJECT_SOURCE_DIR}/cmake/fuzz_coverage_ignorelist.txt")
endif()

# Called once every target exists: the sanitized bridge writes its findings where scripts/test looks.
set(TOLVEN_SANITIZER_REPORTS "${CMAKE_BINARY_DIR}/sanitizer-reports")
function(tolven_sanitizer_reports)
  if(TOLVEN_SANITIZE AND TARGET tolven-bridge)
    target_sources(tolven-bridge PRIVATE "${PROJECT_SOURCE_DIR}/cmake/sanitizer_options.cpp")
    set_source_files_properties("${PROJECT_SOURCE_DIR}/cmake/sanitizer_options.cpp" PROPERTIES
      COMPILE_DEFINITIONS "TOLVEN_SANITIZER_LOG_PATH=\"${TOLVEN_SANITIZER_REPORTS}/report\"")
    file(MAKE_DIRECTORY "${TOLVEN_SANITIZER_REPORTS}")
  endif()
endfunction()
