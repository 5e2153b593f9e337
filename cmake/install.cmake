# Install rules: both shared libraries with their public headers, the korvane
# tool, a CMake package (find_package(Korvane) gives Korvane::Korvane and
# Korvane::OrvFFT) and pkg-config files (korvane, orvfft).
include(CMakePackageConfigHelpers)

set(KORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Korvane)
set(KORVANE_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# korvane_public_headers(OUT HEADER DIR...): HEADER and every project header it
# includes, directly or not, looked up in the DIRs. Installing exactly this set
# keeps internal headers out of the include directory.
function(korvane_public_headers out header)
  set(dirs ${ARGN})
  set(queue ${header})
  set(found "")
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST found)
      continue()
    endif()
    list(APPEND found ${current})
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${current})
    file(STRINGS ${current} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
      foreach(dir IN LISTS dirs)
        if(EXISTS ${dir}/${name})
          list(APPEND queue ${dir}/${name})
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

korvane_public_headers(korvane_headers ${PROJECT_SOURCE_DIR}/managed/Korvane.h
  ${PROJECT_SOURCE_DIR}/managed ${PROJECT_SOURCE_DIR}/engine)
korvane_public_headers(orvfft_headers ${PROJECT_SOURCE_DIR}/spectral/OrvFFT.h
  ${PROJECT_SOURCE_DIR}/spectral)
# The C interfaces include only standard headers.
list(APPEND korvane_headers ${PROJECT_SOURCE_DIR}/bindings/c/korvane_c.h)
list(APPEND orvfft_headers ${PROJECT_SOURCE_DIR}/bindings/c/orvfft_c.h)

install(TARGETS Korvane OrvFFT EXPORT KorvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${korvane_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/Korvane)
install(FILES ${orvfft_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/OrvFFT)
if(TARGET korvane)
  install(TARGETS korvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT KorvaneTargets
  NAMESPACE Korvane::
  DESTINATION ${KORVANE_CMAKE_DIR}
  FILE KorvaneTargets.cmake)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KorvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KorvaneConfig.cmake
  INSTALL_DESTINATION ${KORVANE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KorvaneConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/KorvaneConfig.cmake
  ${PROJECT_BINARY_DIR}/KorvaneConfigVersion.cmake
  DESTINATION ${KORVANE_CMAKE_DIR})

# The .pc files locate the prefix relative to themselves, so that an install
# with `cmake --install --prefix DIR` works wherever DIR is.
file(RELATIVE_PATH KORVANE_PC_TO_PREFIX
  ${CMAKE_INSTALL_PREFIX}/${KORVANE_PKGCONFIG_DIR} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KORVANE_PC_TO_PREFIX "${KORVANE_PC_TO_PREFIX}")
foreach(pc korvane orvfft)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${KORVANE_PKGCONFIG_DIR})
endforeach()

# The .NET assemblies beside the native libraries, with the configs that map
# the native library names for Mono: a host compiled with
# `mcs -r:<prefix>/lib/Korvane.dll` runs with MONO_PATH=<prefix>/lib.
if(KORVANE_BUILD_DOTNET)
  install(FILES
    ${KORVANE_DOTNET_DIR}/Korvane.dll ${KORVANE_DOTNET_DIR}/Korvane.dll.config
    ${KORVANE_DOTNET_DIR}/OrvFFT.dll ${KORVANE_DOTNET_DIR}/OrvFFT.dll.config
    DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
