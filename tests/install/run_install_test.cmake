# cmake -P script behind the korvane_install_consumer test.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# 0. The installed headers are exactly the public ones, and each compiles on
#    its own: in C++20, and the C headers in C11 too.
string(REPLACE "," ";" expected_headers "${PUBLIC_HEADERS}")
list(SORT expected_headers)
file(GLOB_RECURSE installed_headers RELATIVE ${prefix}/include ${prefix}/include/*)
list(SORT installed_headers)
expect_equal("${installed_headers}" "${expected_headers}" "installed headers")
separate_arguments(extra_flags UNIX_COMMAND "${EXTRA_FLAGS}")
foreach(header IN LISTS installed_headers)
  string(MAKE_C_IDENTIFIER ${header} stem)
  file(WRITE ${WORK_DIR}/alone/${stem}.cpp "#include <${header}>\n")
  run(COMMAND ${CXX_COMPILER} -std=c++20 -Wall -Wextra -Wpedantic -Werror ${extra_flags}
    -I${prefix}/include -fsyntax-only ${WORK_DIR}/alone/${stem}.cpp)
  if(C_COMPILER AND header MATCHES "_c\\.h$")
    file(WRITE ${WORK_DIR}/alone/${stem}.c "#include <${header}>\n")
    run(COMMAND ${C_COMPILER} -std=c11 -Wall -Wextra -Werror -pedantic
      -I${prefix}/include -fsyntax-only ${WORK_DIR}/alone/${stem}.c)
  endif()
endforeach()

# 1. find_package(Korvane)
run(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_CXX_FLAGS=${EXTRA_FLAGS} -DCMAKE_PREFIX_PATH=${prefix})
run(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(COMMAND ${WORK_DIR}/build/consumer OUTPUT out)
expect_equal("${out}" "${consumer_output}" "consumer built with find_package(Korvane)")

# 2. pkg-config
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
file(GLOB pcdirs ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
list(JOIN pcdirs ":" pcpath)
set(ENV{PKG_CONFIG_PATH} "${pcpath}")
run(COMMAND ${PKG_CONFIG} --modversion korvane OUTPUT version)
run(COMMAND ${PKG_CONFIG} --cflags --libs korvane orvfft OUTPUT flags)
string(STRIP "${flags}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
set(flags_c ${flags})
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
run(COMMAND ${CXX_COMPILER} -std=c++20 ${extra} ${CONSUMER_DIR}/main.cpp ${flags}
  -o ${WORK_DIR}/consumer_pc)
list(FILTER flags INCLUDE REGEX "^-L")
list(TRANSFORM flags REPLACE "^-L" "")
list(JOIN flags ":" libpath)
run(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libpath} ${WORK_DIR}/consumer_pc OUTPUT out)
expect_equal("${out}" "${consumer_output}" "consumer built with pkg-config")

# 3. A C host through pkg-config.
if(C_COMPILER)
  run(COMMAND ${C_COMPILER} -std=c11 -Wall -Wextra -Werror -pedantic ${extra}
    ${CONSUMER_DIR}/c_host.c ${flags_c} -o ${WORK_DIR}/c_host)
  run(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libpath} ${WORK_DIR}/c_host OUTPUT out)
  expect_equal("${out}" "${c_host_output}" "C host built with pkg-config")
endif()

# 4. A C# host compiled against the installed assemblies, run with nothing
#    but MONO_PATH pointing at the prefix.
if(MCS)
  file(GLOB dll ${prefix}/lib*/Korvane.dll ${prefix}/lib/*/Korvane.dll)
  get_filename_component(dlldir "${dll}" DIRECTORY)
  run(COMMAND ${MCS} -nologo -unsafe -r:${dlldir}/Korvane.dll -r:${dlldir}/OrvFFT.dll
    -out:${WORK_DIR}/Host.exe ${DOTNET_HOST})
  run(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH MONO_PATH=${dlldir}
    ${MONO} ${WORK_DIR}/Host.exe OUTPUT out)
  expect_equal("${out}" "Result: -1\nFault: 0; #Peaks: 0\nfilter: 2 0 4 1 4 8 2 6\nerror: OrvFFT: length 12 is neither 0 nor a power of two\n"
    "installed C# host")
endif()

# 5. The installed tool finds its libraries.
if(HAVE_TOOL)
  run(COMMAND ${prefix}/bin/korvane --version OUTPUT out)
  expect_equal("${out}" "korvane ${version}" "korvane --version")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
