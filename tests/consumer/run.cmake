# Builds and runs the outside project in project/ twice, as a user of the library would:
#   1. with find_package, against this build installed into a staging prefix (cmake --install copies
#      what is built already; nothing of the library is compiled again);
#   2. with add_subdirectory of the source tree, building only what the program links, with the
#      compiler flags of this build so that the compiler cache gives back this build's objects. Its
#      build directory is a sibling of this build's (NESTED_BUILD_DIR): a cache with a base directory
#      keys sources by their path from the build directory, so only a build directory at the same
#      depth finds this build's objects; one inside this build's tree compiles everything again.
# Also checks that README.md shows project/CMakeLists.txt as it is.
#
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DWORK_DIR=... -DNESTED_BUILD_DIR=... -DCXX=...
#         -DBUILD_TYPE=... -DCXX_FLAGS=... -DSANITIZE=... -DWARNINGS_AS_ERRORS=... -DLAUNCHER=...
#         -P run.cmake
cmake_minimum_required(VERSION 3.25)

set(project_dir ${CMAKE_CURRENT_LIST_DIR}/project)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# The configure options both variants share: the compiler and flags of the build under test.
set(common -G Ninja -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
if(LAUNCHER)
  list(APPEND common "-DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER}")
endif()

function(build_and_run name source build)
  run(${CMAKE_COMMAND} -S ${source} -B ${build} ${common} ${ARGN})
  run(${CMAKE_COMMAND} --build ${build} --target hello)
  run(${build}/hello)
  if(NOT run_output STREQUAL "Hello, agents!\n")
    message(FATAL_ERROR "${name}: hello printed '${run_output}'")
  endif()
  message(STATUS "${name}: ok")
endfunction()

file(READ ${SOURCE_DIR}/README.md readme)
file(READ ${project_dir}/CMakeLists.txt consumer)
string(FIND "${readme}" "```cmake\n${consumer}```" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README.md does not show tests/consumer/project/CMakeLists.txt as it is")
endif()

file(REMOVE_RECURSE ${WORK_DIR} ${NESTED_BUILD_DIR})

# 1. find_package against an installed copy.
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/stage)
build_and_run(find_package ${project_dir} ${WORK_DIR}/find_package-build
  -DCMAKE_PREFIX_PATH=${WORK_DIR}/stage)

# 2. add_subdirectory of the tree: the same project with that one line instead of find_package.
string(REPLACE "find_package(ornil_agents 0.1 REQUIRED)" "add_subdirectory(${SOURCE_DIR} ornil_agents)"
       nested "${consumer}")
if(nested STREQUAL consumer)
  message(FATAL_ERROR "project/CMakeLists.txt has no find_package line to replace")
endif()
file(WRITE ${WORK_DIR}/nested/CMakeLists.txt "${nested}")
file(COPY ${project_dir}/hello.cpp DESTINATION ${WORK_DIR}/nested)
build_and_run(add_subdirectory ${WORK_DIR}/nested ${NESTED_BUILD_DIR}
  -DORNIL_SANITIZE=${SANITIZE} -DORNIL_WARNINGS_AS_ERRORS=${WARNINGS_AS_ERRORS}
  -DBUILD_SHARED_LIBS=${SHARED})
# It lies outside this test's own directory and holds a copy of every object: leave nothing there.
file(REMOVE_RECURSE ${NESTED_BUILD_DIR})
