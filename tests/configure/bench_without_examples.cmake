# The benchmarks without the examples: the configure step succeeds, the programs and tiny runs that
# need no example are there, and those that start or link one are left out, said so.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DCXX=... -P bench_without_examples.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G Ninja -DCMAKE_CXX_COMPILER=${CXX}
          -DORNIL_BUILD_BENCH=ON -DORNIL_BUILD_EXAMPLES=OFF -DORNIL_BUILD_TESTS=ON
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "-DORNIL_BUILD_BENCH=ON -DORNIL_BUILD_EXAMPLES=OFF does not configure (${status}):\n${out}\n${err}")
endif()
string(FIND "${out}" "a2a_agent_bench (needs demo_agent)" said)
if(said EQUAL -1)
  message(FATAL_ERROR "the configure step does not say that a2a_agent_bench is left out:\n${out}")
endif()

execute_process(COMMAND ninja -C ${WORK_DIR} -t targets all RESULT_VARIABLE status OUTPUT_VARIABLE targets)
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} -N -L bench WORKING_DIRECTORY ${WORK_DIR} OUTPUT_VARIABLE tests)
foreach(kept IN ITEMS "bench/graph_bench:" "bench/tool_turn_bench:")
  string(FIND "${targets}" "${kept}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no target ${kept} in the build without the examples")
  endif()
endforeach()
string(FIND "${targets}" "bench/a2a_agent_bench:" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "a2a_agent_bench, which links the demo agent of examples/, is a target")
endif()
foreach(kept IN ITEMS " bench.graph_bench.loop\n" " bench.a2a_bench\n")
  string(FIND "${tests}" "${kept}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no test${kept}in the build without the examples:\n${tests}")
  endif()
endforeach()
foreach(left_out IN ITEMS " bench.tool_turn_bench\n" " bench.body_burst_bench\n")
  string(FIND "${tests}" "${left_out}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the test${left_out}runs an example program, yet is there without the examples")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
