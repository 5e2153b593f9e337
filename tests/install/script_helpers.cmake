# Shared by the cmake -P scripts of the install and subproject tests: running
# a command, comparing an output, and what the consumer programs print.

# run(COMMAND <command...> [OUTPUT <variable>]): runs the command, fails the
# script with its output when it fails, and stores its standard output.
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

function(expect_equal actual expected what)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}: expected\n${expected}\ngot\n${actual}")
  endif()
endfunction()

# What consumer/main.cpp and consumer/c_host.c print: the library's own
# lines, then their checks.
set(consumer_output "Result: -1\nFault: 0; #Peaks: 0\nfilter: 2 0 4 1 4 8 2 6\nconsumer ok\n")
set(c_host_output "Result: -1\nerror: OrvFFT: length 12 is neither 0 nor a power of two\nc host ok\n")
