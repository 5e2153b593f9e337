# cmake -P script behind python_installed: installs the build into a scratch
# prefix and imports korvane from there, with only that prefix on the path.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "install failed: ${err}")
endif()

set(script [=[
import os, sys, numpy as np, korvane
assert korvane.__file__.startswith(sys.argv[1]), korvane.__file__
c = korvane.classify(np.zeros((3, 100), dtype=np.int8))
print(c.result, c.text, end="")
]=])
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${WORK_DIR}/prefix/${PACKAGE_DIR} PYTHONDONTWRITEBYTECODE=1
    ${PYTHON} -c "${script}" ${WORK_DIR}/prefix/${PACKAGE_DIR}/korvane
  WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out STREQUAL "-1.0 Result: -1\n")
  message(FATAL_ERROR "import from the installed prefix failed (${status}):\n${out}\n${err}")
endif()
