# Builds and runs the outside project in project/ three times, as a user of the library would:
#   1. with find_package, against this build installed into a staging prefix (cmake --install copies
#      what is built already; nothing of the library is compiled again);
#   2. with find_package, against the library built alone with the other kind of library (static
#      when this build's layers are shared, shared when they are static) and installed, so both
#      kinds of package are checked: each must import the kind it installed;
#   3. with add_subdirectory of the source tree, building only what the program links.
# Builds 2 and 3 use the compiler and flags of this build, so that the compiler cache gives back
# this build's objects instead of compiling the library again; a static build makes position-
# independent objects for that (a shared build's objects are). Their build directories are
# siblings of this build's (OTHER_BUILD_DIR, NESTED_BUILD_DIR): a cache with a base directory keys
# sources by their path from the build directory, so only a build directory at the same depth
# finds this build's objects; one inside this build's tree compiles everything again. In a unity
# build the sources compiled are the generated batches under each target's build folder, which
# build 3 keeps one folder deeper (ornil_agents/): it compiles the library's batches again.
# Each build runs hello and the README's first agent and checks what they print; the first also
# runs the agent README's server (serve_agent), asks it one question over A2A and checks the event
# stream a client gets, and builds and runs the agent README's approval example (approval/). Build
# 2 then builds the scripted model server in the library's build tree with the README's one
# command, as a user of the install does to work offline, and runs the first agent on it over HTTP
# (offline/, the source tests/fakes/README.md shows), without a warning; and two examples there with
# the README's command for them. Also checks that the READMEs show the project's files as they are.
#
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DWORK_DIR=... -DOTHER_BUILD_DIR=... -DNESTED_BUILD_DIR=...
#         -DCXX=... -DBUILD_TYPE=... -DCXX_FLAGS=... -DCXX_FLAGS_CONFIG=... -DSANITIZE=... -DSHARED=...
#         -DWARNINGS_AS_ERRORS=... -DLAUNCHER=... [-DUNITY=ON -DUNITY_BATCH_SIZE=...] -P run.cmake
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

# The configure options every build shares: the compiler and flags of the build under test (the
# build type's own flags too: CMake puts them last).
set(common -G Ninja -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
if(BUILD_TYPE)
  string(TOUPPER ${BUILD_TYPE} config)
  list(APPEND common "-DCMAKE_CXX_FLAGS_${config}=${CXX_FLAGS_CONFIG}")
endif()
if(LAUNCHER)
  list(APPEND common "-DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER}")
endif()
# ... and the options of the library itself.
set(library_options -DORNIL_SANITIZE=${SANITIZE} -DORNIL_WARNINGS_AS_ERRORS=${WARNINGS_AS_ERRORS}
                    -DCMAKE_POSITION_INDEPENDENT_CODE=ON)
# A unity build's objects are its generated files': the library is batched as this build batched it.
if(UNITY)
  list(APPEND library_options -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=${UNITY_BATCH_SIZE})
endif()

# The programs every build runs and what each prints.
set(programs hello first_agent)
set(hello_prints "Hello, agents!\n")
set(first_agent_prints "It is sunny in Paris.\n")

function(build_and_run name source build)
  run(${CMAKE_COMMAND} -S ${source} -B ${build} ${common} ${ARGN})
  run(${CMAKE_COMMAND} --build ${build} --target ${programs})
  foreach(program IN LISTS programs)
    run(${build}/${program})
    if(NOT run_output STREQUAL "${${program}_prints}")
      message(FATAL_ERROR "${name}: ${program} printed '${run_output}'")
    endif()
  endforeach()
  message(STATUS "${name}: ok")
endfunction()

# Installs a build into `prefix`, checks that it installed layers of the kind it built, and runs
# the project against it with find_package.
function(install_and_run name build shared prefix)
  run(${CMAKE_COMMAND} --install ${build} --prefix ${prefix})
  if(shared)
    set(kind shared)
    set(library libornil_runtime.so)
  else()
    set(kind static)
    set(library libornil_runtime.a)
  endif()
  file(GLOB_RECURSE installed ${prefix}/*/${library})
  if(NOT installed)
    message(FATAL_ERROR "${name}: the ${kind} build installed no ${library} under ${prefix}")
  endif()
  build_and_run(${name} ${project_dir} ${WORK_DIR}/${name}-build -DCMAKE_PREFIX_PATH=${prefix})
endfunction()

# Which README shows which file of tests/consumer, in a block of which language.
foreach(shown IN ITEMS "README.md:cmake:project/CMakeLists.txt" "README.md:cpp:project/hello.cpp"
                       "README.md:cpp:project/first_agent.cpp" "ornil_agents/agent/README.md:cpp:project/serve_agent.cpp"
                       "ornil_agents/agent/README.md:cpp:approval/approve_agent.cpp"
                       "tests/fakes/README.md:json:offline/weather_script.json"
                       "tests/fakes/README.md:cpp:offline/first_agent_offline.cpp")
  string(REPLACE ":" ";" shown "${shown}")
  list(GET shown 0 readme)
  list(GET shown 1 language)
  list(GET shown 2 file)
  file(READ ${SOURCE_DIR}/${readme} readme_text)
  file(READ ${CMAKE_CURRENT_LIST_DIR}/${file} text)
  string(FIND "${readme_text}" "```${language}\n${text}```" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${readme} does not show tests/consumer/${file} as it is")
  endif()
endforeach()
# The commands the README gives for a project of one's own against the install (build_and_run runs
# them, with this build's compiler and flags), and beside the first agent for the scripted model
# server and for the examples, each in the install's build folder.
set(project_configure_command "cmake -S . -B build -DCMAKE_PREFIX_PATH=$HOME/.local")
set(project_build_command "cmake --build build -j 3")
set(fake_server_command
    "cmake -S . -B build/install -DORNIL_BUILD_FAKES=ON && cmake --build build/install -j 3 --target fake_model_server")
set(examples_command
    "cmake -S . -B build/install -DORNIL_BUILD_EXAMPLES=ON && cmake --build build/install -j 3 --target mcp_server_stdio a2a_send")
file(READ ${SOURCE_DIR}/README.md readme_text)
foreach(command IN ITEMS project_configure_command project_build_command fake_server_command examples_command)
  string(FIND "${readme_text}" "    ${${command}}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md does not give the command: ${${command}}")
  endif()
endforeach()
file(READ ${project_dir}/CMakeLists.txt consumer)

file(REMOVE_RECURSE ${WORK_DIR} ${OTHER_BUILD_DIR} ${NESTED_BUILD_DIR})

# 1. find_package against this build, installed.
install_and_run(find_package ${BUILD_DIR} "${SHARED}" ${WORK_DIR}/stage)
# The READMEs come with it, in the layout of the tree.
foreach(readme IN ITEMS README.md runtime/README.md ornil_agents/agent/README.md platform/a2a/README.md)
  if(NOT EXISTS ${WORK_DIR}/stage/share/doc/ornil_agents/${readme})
    message(FATAL_ERROR "the install holds no share/doc/ornil_agents/${readme}")
  endif()
endforeach()
# The agent README's server, in this build only (the other two check their kind of package with
# hello and the first agent): what a client gets, in order, up to the final status. No item holds
# a square bracket: a list keeps the ";" between items inside brackets.
set(serve_agent_stream
  [["state":"submitted"]]
  [["text":"Performing agent tasks"]]
  [["text":"Processing with tools: get_weather"]]
  [["text":"Completed get_weather"]]
  [["name":"streaming_response"]]
  [["text":"It is "]] [["append":false,"lastChunk":false]]
  [["text":"sunny "]] [["append":true,"lastChunk":false]]
  [["text":"in Paris."]] [["append":true,"lastChunk":false]]
  [["text":"Agent thinking and activity finished"]]
  [["text":""]] [["append":true,"lastChunk":true]]
  [["state":"completed"]]
  [["text":"Task completed successfully."]]
  [["final":true]])
run(${CMAKE_COMMAND} --build ${WORK_DIR}/find_package-build --target serve_agent)
execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/serve_and_ask.sh ${WORK_DIR}/find_package-build/serve_agent
                TIMEOUT 120 RESULT_VARIABLE status OUTPUT_VARIABLE stream ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "serve_agent, asked one question, failed (${status}):\n${stream}\n${err}")
endif()
set(rest "${stream}")
foreach(expected IN LISTS serve_agent_stream)
  string(FIND "${rest}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "serve_agent's stream has no ${expected} where the README says:\n${stream}")
  endif()
  string(SUBSTRING "${rest}" ${at} -1 rest)
endforeach()
message(STATUS "serve_agent: ok")
# The agent README's approval example against the same install: the notifier's lines, then the
# answer of the approved call.
run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/approval -B ${WORK_DIR}/approval-build ${common}
    -DCMAKE_PREFIX_PATH=${WORK_DIR}/stage)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/approval-build)
run(${WORK_DIR}/approval-build/approve_agent)
string(CONCAT approve_agent_prints "Approval asked for get_weather, its arguments:\n{\n  \"city\": \"Paris\"\n}\n"
       "  after: What is the weather in Paris?\nIt is sunny in Paris.\n")
if(NOT run_output STREQUAL approve_agent_prints)
  message(FATAL_ERROR "approve_agent printed '${run_output}'")
endif()
message(STATUS "approve_agent: ok")

# 2. find_package against the library alone, built with the other kind of library.
if(SHARED)
  set(other_shared OFF)
else()
  set(other_shared ON)
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${OTHER_BUILD_DIR} ${common} ${library_options}
    -DBUILD_SHARED_LIBS=${other_shared} -DORNIL_BUILD_TESTS=OFF -DORNIL_BUILD_FAKES=OFF
    -DORNIL_BUILD_BENCH=OFF -DORNIL_BUILD_EXAMPLES=OFF)
run(${CMAKE_COMMAND} --build ${OTHER_BUILD_DIR})
install_and_run(find_package_other ${OTHER_BUILD_DIR} ${other_shared} ${WORK_DIR}/stage-other)
# The README's command in that build tree, then the first agent on the server over HTTP.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${OTHER_BUILD_DIR} -DORNIL_BUILD_FAKES=ON)
run(${CMAKE_COMMAND} --build ${OTHER_BUILD_DIR} --target fake_model_server)
run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/offline -B ${WORK_DIR}/offline-build ${common}
    -DCMAKE_PREFIX_PATH=${WORK_DIR}/stage-other)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/offline-build)
execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/offline_run.sh ${OTHER_BUILD_DIR}/tests/fakes/fake_model_server
                           ${CMAKE_CURRENT_LIST_DIR}/offline/weather_script.json
                           ${WORK_DIR}/offline-build/first_agent_offline
                TIMEOUT 120 RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out STREQUAL "It is sunny in Paris.\n" OR NOT err STREQUAL "")
  message(FATAL_ERROR "first_agent_offline on fake_model_server (${status}) printed '${out}', and on "
                      "standard error '${err}'")
endif()
message(STATUS "first_agent_offline: ok")
# The README's command for the examples in that build tree: the two programs it names, built with
# the library already there, answer --help.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${OTHER_BUILD_DIR} -DORNIL_BUILD_EXAMPLES=ON)
run(${CMAKE_COMMAND} --build ${OTHER_BUILD_DIR} -j 3 --target mcp_server_stdio a2a_send)
run(${OTHER_BUILD_DIR}/examples/a2a_send/a2a_send --help)
run(${OTHER_BUILD_DIR}/examples/mcp_servers/mcp_server_stdio --help)
message(STATUS "examples beside the install: ok")
file(REMOVE_RECURSE ${OTHER_BUILD_DIR})

# 3. add_subdirectory of the tree: the same project with that one line instead of find_package.
string(REPLACE "find_package(ornil_agents 0.1 REQUIRED)" "add_subdirectory(${SOURCE_DIR} ornil_agents)"
       nested "${consumer}")
if(nested STREQUAL consumer)
  message(FATAL_ERROR "project/CMakeLists.txt has no find_package line to replace")
endif()
file(WRITE ${WORK_DIR}/nested/CMakeLists.txt "${nested}")
file(COPY ${project_dir}/hello.cpp ${project_dir}/first_agent.cpp ${project_dir}/serve_agent.cpp
     DESTINATION ${WORK_DIR}/nested)
build_and_run(add_subdirectory ${WORK_DIR}/nested ${NESTED_BUILD_DIR} ${library_options}
  -DBUILD_SHARED_LIBS=${SHARED})
# The sibling build directories lie outside this test's own directory and hold a copy of every
# object: leave nothing there.
file(REMOVE_RECURSE ${NESTED_BUILD_DIR})
