# Build helpers shared by every component.

# Warnings for our own code, production and test alike. Third-party headers come
# in as SYSTEM includes.
function(tix_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Werror -Wconversion
                                           -Wsign-conversion -Wold-style-cast)
endfunction()

# tix_library(<name> SHARED|STATIC|OBJECT SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [INCLUDE <dir>])
function(tix_library name kind)
  cmake_parse_arguments(A "" "INCLUDE" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} ${kind} ${A_SOURCES})
  tix_warnings(${name})
  if(A_INCLUDE)
    target_include_directories(${name} PUBLIC ${A_INCLUDE})
  elseif(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
endfunction()

# tix_add_subdirectories([<folder>] [EXCEPT <name>...])
# add_subdirectory() of every folder in <folder> (default: the current one), in name
# order, but those named. Each has its CMakeLists.txt: a folder without one is an error.
function(tix_add_subdirectories)
  cmake_parse_arguments(_tix_sub "" "" "EXCEPT" ${ARGN})
  set(_tix_sub_base ${CMAKE_CURRENT_SOURCE_DIR})
  if(_tix_sub_UNPARSED_ARGUMENTS)
    set(_tix_sub_base ${CMAKE_CURRENT_SOURCE_DIR}/${_tix_sub_UNPARSED_ARGUMENTS})
  endif()
  file(GLOB _tix_sub_entries LIST_DIRECTORIES true RELATIVE ${_tix_sub_base} ${_tix_sub_base}/*)
  foreach(_tix_sub_entry ${_tix_sub_entries})
    if(IS_DIRECTORY ${_tix_sub_base}/${_tix_sub_entry} AND NOT _tix_sub_entry IN_LIST _tix_sub_EXCEPT)
      add_subdirectory(${_tix_sub_base}/${_tix_sub_entry})
    endif()
  endforeach()
endfunction()

# tix_executable(<name> SOURCES ... [LIBS ...])
function(tix_executable name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  tix_warnings(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
endfunction()

# tix_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [RESOURCE_LOCK ...] [TIMEOUT s])
# One ctest entry per test binary; label "unit" unless LABELS says otherwise.
function(tix_gtest name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  tix_warnings(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # Temporary and runtime directories, environment scopes, waiting on conditions;
  # the skip report's marker line, on which ctest shows a run whose tests
  # skipped themselves (GTEST_SKIP) and none failed as skipped, not passed.
  target_link_libraries(${name} PRIVATE tix_test_support tix_test_skip_report)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "\\[ TIX SKIP \\]")
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(TIX_EMULATED)
    # Programs run through the user-mode emulator several times slower.
    math(EXPR A_TIMEOUT "${A_TIMEOUT} * 4")
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT})
  if(A_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${A_RESOURCE_LOCK}")
  endif()
endfunction()

# tix_benchmark(<name> SOURCES ... [LIBS ...])
function(tix_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  tix_warnings(${name})
  # Temporary and runtime directories of their own come from the test support.
  target_link_libraries(${name} PRIVATE ${A_LIBS} tix_test_support benchmark::benchmark Threads::Threads)
endfunction()

# A ctest check that every source file matches .clang-format (scripts/format-check.sh).
# The plain build only: the sources are the same under the sanitizers and the fuzzer.
option(TIX_FORMAT_CHECK "Add the ctest check of source formatting" ON)
if(TIX_FORMAT_CHECK AND TIX_BUILD_TESTS AND NOT TIX_ASAN AND NOT TIX_TSAN AND NOT TIX_FUZZ)
  find_program(TIX_CLANG_FORMAT clang-format REQUIRED)
  add_test(NAME format_check COMMAND ${PROJECT_SOURCE_DIR}/scripts/format-check.sh)
  set_tests_properties(format_check PROPERTIES LABELS format TIMEOUT 300
                                               ENVIRONMENT "CLANG_FORMAT=${TIX_CLANG_FORMAT}")
endif()
