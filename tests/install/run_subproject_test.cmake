# cmake -P script behind the korvane_subproject_consumer test: configures,
# builds and runs tests/install/subproject, which adds Korvane as a
# subdirectory.
cmake_minimum_required(VERSION 3.25)

function(run)
  cmake_parse_arguments(ARG "" "OUTPUT" "COMMAND" ${ARGN})
  execute_process(COMMAND ${ARG_COMMAND} RESULT_VARIABLE status
    OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    list(JOIN ARG_COMMAND " " text)
    message(FATAL_ERROR "failed (${status}): ${text}\n${out}\n${err}")
  endif()
  if(ARG_OUTPUT)
    set(${ARG_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
run(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G ${GENERATOR}
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_C_COMPILER=${C_COMPILER}
  -DCMAKE_CXX_FLAGS=${EXTRA_FLAGS} -DCMAKE_C_FLAGS=${EXTRA_FLAGS}
  -DKORVANE_SOURCE_DIR=${KORVANE_SOURCE_DIR})
run(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} --target consumer c_host)
run(COMMAND ${WORK_DIR}/consumer OUTPUT out)
if(NOT out STREQUAL "Result: -1\nFault: 0; #Peaks: 0\nfilter: 2 0 4 1 4 8 2 6\nconsumer ok\n")
  message(FATAL_ERROR "subproject consumer printed:\n${out}")
endif()
run(COMMAND ${WORK_DIR}/c_host OUTPUT out)
if(NOT out STREQUAL "Result: -1\nerror: OrvFFT: length 12 is neither 0 nor a power of two\nc host ok\n")
  message(FATAL_ERROR "subproject C host printed:\n${out}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
