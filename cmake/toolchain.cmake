# Compiler cache, a fast linker and the warning set shared by every target.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # The cache key leaves out the build directory, and paths under the source tree are keyed from the
  # build directory, so a second build of the same sources with the same flags in a directory of the
  # same depth (the outside-project test's other build) gets this build's objects back.
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_NOHASHDIR=1 CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} ${CCACHE_PROGRAM})
endif()

find_program(MOLD_PROGRAM mold)
find_program(LLD_PROGRAM ld.lld)
if(MOLD_PROGRAM)
  add_link_options(-fuse-ld=mold)
elseif(LLD_PROGRAM)
  add_link_options(-fuse-ld=lld)
endif()

add_library(ornil_warnings INTERFACE)
target_compile_options(ornil_warnings INTERFACE -Wall -Wextra)
# The dev and clang presets (the builds CI runs) turn warnings into errors; a project that adds this
# tree keeps its own choice.
option(ORNIL_WARNINGS_AS_ERRORS "Treat compiler warnings in this project's code as errors" OFF)
if(ORNIL_WARNINGS_AS_ERRORS)
  target_compile_options(ornil_warnings INTERFACE -Werror)
endif()
# GCC 12 reports -Wrestrict for std::string's operator+ at -O2 (a false positive, GCC bug 105329).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(ornil_warnings INTERFACE -Wno-restrict)
endif()
# A unity build includes every source into a generated file, where GCC reports a template member
# whose type comes from a source's anonymous namespace (it does not for the file it compiles).
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(ornil_warnings INTERFACE -Wno-subobject-linkage)
endif()

if(ORNIL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # GCC 12's sanitizer instrumentation makes two warnings fire on code that is clean elsewhere:
  # Asio's coroutine frames look like mismatched new/delete, and variant moves look uninitialised.
  # The sanitizers themselves check both at run time.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(ornil_warnings INTERFACE -Wno-mismatched-new-delete -Wno-maybe-uninitialized)
  endif()
endif()

# add_ornil_test(name SOURCES ... LIBS ... [LABELS ...] [PEER_TESTS regex] [PREFIX prefix]): one
# GoogleTest binary, registered with CTest, each test's name after PREFIX when one is given. Its
# tests carry LABELS ("unit" unless given); those whose name, PREFIX included, matches PEER_TESTS
# carry "peer" as well: the cases of a binary that start a real peer (tests/peers) in some of its
# tests only.
function(add_ornil_test name)
  cmake_parse_arguments(T "" "PREFIX;PEER_TESTS" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main ornil_warnings)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    TEST_PREFIX "${T_PREFIX}"
    TEST_LIST ${name}_TESTS
    DISCOVERY_TIMEOUT 60)
  # The labels are set by a script CTest reads after the discovered tests: gtest_discover_tests'
  # PROPERTIES spreads a list into separate arguments, which kept the first label only.
  set(peer_labels ${T_LABELS} peer)
  list(REMOVE_DUPLICATES peer_labels)
  set(script "if(DEFINED ${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS [==[${T_LABELS}]==])\n")
  if(T_PEER_TESTS)
    string(APPEND script "  foreach(test IN LISTS ${name}_TESTS)\n"
                         "    if(test MATCHES [==[${T_PEER_TESTS}]==])\n"
                         "      set_tests_properties(\"\${test}\" PROPERTIES LABELS [==[${peer_labels}]==])\n"
                         "    endif()\n"
                         "  endforeach()\n")
  endif()
  string(APPEND script "endif()\n")
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake CONTENT "${script}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
endfunction()
