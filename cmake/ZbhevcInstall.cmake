# Install rules: the shared library, its header, the host, a CMake package
# (find_package(zbhevc) gives zbhevc::zbhevc) and a pkg-config file. Both
# package descriptions locate the prefix from where they are installed, so
# an installed tree may be moved.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZBHEVC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zbhevc)
set(ZBHEVC_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS zbhevc EXPORT zbhevcTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/zbhevc.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS zbhevc-enc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT zbhevcTargets NAMESPACE zbhevc:: DESTINATION ${ZBHEVC_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zbhevcConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zbhevcConfig.cmake INSTALL_DESTINATION ${ZBHEVC_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zbhevcConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zbhevcConfig.cmake ${PROJECT_BINARY_DIR}/zbhevcConfigVersion.cmake
  DESTINATION ${ZBHEVC_CMAKE_DIR})

# ${pcfiledir} is <prefix>/<pc dir>: the way back up to the prefix.
file(RELATIVE_PATH ZBHEVC_PC_PREFIX_FROM_PCDIR /prefix/${ZBHEVC_PC_DIR} /prefix)
string(REGEX REPLACE "/$" "" ZBHEVC_PC_PREFIX_FROM_PCDIR "${ZBHEVC_PC_PREFIX_FROM_PCDIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/zbhevc.pc.in ${PROJECT_BINARY_DIR}/zbhevc.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zbhevc.pc DESTINATION ${ZBHEVC_PC_DIR})
