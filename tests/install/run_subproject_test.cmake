# cmake -P script behind the korvane_subproject_consumer test: configures,
# builds and runs tests/install/subproject, which adds Korvane as a
# subdirectory.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
run(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G ${GENERATOR}
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_C_COMPILER=${C_COMPILER}
  -DCMAKE_CXX_FLAGS=${EXTRA_FLAGS} -DCMAKE_C_FLAGS=${EXTRA_FLAGS}
  -DKORVANE_SOURCE_DIR=${KORVANE_SOURCE_DIR})
run(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} --target consumer c_host)
run(COMMAND ${WORK_DIR}/consumer OUTPUT out)
expect_equal("${out}" "${consumer_output}" "subproject consumer")
run(COMMAND ${WORK_DIR}/c_host OUTPUT out)
expect_equal("${out}" "${c_host_output}" "subproject C host")
file(REMOVE_RECURSE ${WORK_DIR})
