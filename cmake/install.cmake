# Install rules: both shared libraries with their public headers, the korvane
# tool, a CMake package (find_package(Korvane) gives Korvane::Korvane and
# Korvane::OrvFFT) and pkg-config files (korvane, orvfft).
include(CMakePackageConfigHelpers)

set(KORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Korvane)
set(KORVANE_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The public headers, named one by one: these and nothing else are installed
# (include/Korvane/, include/OrvFFT/), and tests/install checks that each one
# compiles on its own. A header that is not listed here is internal; a public
# header includes only listed headers and the standard library.
set(KORVANE_PUBLIC_HEADERS
  managed/Korvane.h
  managed/featurevector_c3p.h
  managed/orvfeaturevector.h
  managed/peakclassifier.h
  managed/peakextractor.h
  managed/peakrecord.h
  managed/phaseresolved.h
  managed/signalstat.h
  engine/carray.h
  engine/cfeaturevector_c3p.h
  engine/corvfeaturevector.h
  engine/cpeakclassifier.h
  engine/cpeakextractor.h
  engine/cpeaklist.h
  engine/cpeakrecord.h
  engine/csignalstat.h
  engine/korvane_export.h
  engine/phase_angle.h
  engine/record_fields.h
  engine/textsink.h
  bindings/c/korvane_c.h)
set(ORVFFT_PUBLIC_HEADERS
  spectral/OrvFFT.h
  bindings/c/orvfft_c.h)

list(TRANSFORM KORVANE_PUBLIC_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE korvane_headers)
list(TRANSFORM ORVFFT_PUBLIC_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE orvfft_headers)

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
