# Install rules: the four shared libraries with their sonames, their public headers in one folder
# (include/ZemSDMBinaryForm/, which is what the targets and the .pc files put on a user's include path), the CMake
# package ZemSDMBinaryForm with its Zem:: targets and version file, one pkg-config file per library, and the
# command-line tool once it is built.
include(CMakePackageConfigHelpers)

set(ZEM_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/ZemSDMBinaryForm)
set(ZEM_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZemSDMBinaryForm)
set(ZEM_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS ZemSystemServices ZemSdaiRuntime ZemSdaiExchange ZemSDMBinaryForm
        EXPORT ZemSDMBinaryFormTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        FILE_SET HEADERS DESTINATION ${ZEM_INSTALL_INCLUDEDIR})
install(EXPORT ZemSDMBinaryFormTargets
        NAMESPACE Zem::
        DESTINATION ${ZEM_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZemSDMBinaryFormConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/ZemSDMBinaryFormConfig.cmake
                              INSTALL_DESTINATION ${ZEM_INSTALL_CMAKEDIR})
# One major version is one soname: a program built against 0.x runs with any later 0.y.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZemSDMBinaryFormConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZemSDMBinaryFormConfig.cmake
              ${PROJECT_BINARY_DIR}/ZemSDMBinaryFormConfigVersion.cmake
        DESTINATION ${ZEM_INSTALL_CMAKEDIR})

# pkg-config files find the prefix from their own place, so that an install moved elsewhere (or made with
# cmake --install --prefix) stays right.
file(RELATIVE_PATH zem_pc_prefix_from_pcfiledir /root/${ZEM_INSTALL_PKGCONFIGDIR} /root)
string(REGEX REPLACE "/$" "" zem_pc_prefix_from_pcfiledir "${zem_pc_prefix_from_pcfiledir}")
function(zem_pkg_config library description requires)
  set(ZEM_PC_NAME ${library})
  set(ZEM_PC_DESCRIPTION ${description})
  set(ZEM_PC_REQUIRES ${requires})
  set(ZEM_PC_PREFIX "\${pcfiledir}/${zem_pc_prefix_from_pcfiledir}")
  # The headers need C++20; the system services, which every other library requires, ask for it.
  if(library STREQUAL "ZemSystemServices")
    set(ZEM_PC_CXXFLAGS " -std=c++20")
  else()
    set(ZEM_PC_CXXFLAGS "")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/ZemLibrary.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${library}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${library}.pc DESTINATION ${ZEM_INSTALL_PKGCONFIGDIR})
endfunction()
zem_pkg_config(ZemSystemServices "Unicode strings, lists, a hash table, environment and path lookup, an HTTP client" "")
zem_pkg_config(ZemSdaiRuntime "An in-memory SDAI runtime: sessions, repositories, models, dictionary, values"
               "ZemSystemServices = ${PROJECT_VERSION}")
zem_pkg_config(ZemSdaiExchange "EXPRESS schema reader and exchange file (ISO 10303-21) reader and writer"
               "ZemSdaiRuntime = ${PROJECT_VERSION}")
zem_pkg_config(ZemSDMBinaryForm "The compact binary form of SDAI models: roll areas and binary model files"
               "ZemSdaiRuntime = ${PROJECT_VERSION}")

# The command-line tool (tools/sdmbin), when this build makes it: installed into bin/, finding the libraries in
# the lib folder beside it.
if(TARGET sdmbin)
  set_target_properties(sdmbin PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS sdmbin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
