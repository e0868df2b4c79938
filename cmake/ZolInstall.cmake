include(CMakePackageConfigHelpers)

install(TARGETS zol zol_static EXPORT zolTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/zol DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(ZOL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zol)
install(EXPORT zolTargets NAMESPACE zol:: DESTINATION ${ZOL_CMAKE_DIR})
configure_package_config_file(cmake/zolConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zolConfig.cmake INSTALL_DESTINATION ${ZOL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zolConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zolConfig.cmake ${PROJECT_BINARY_DIR}/zolConfigVersion.cmake
  DESTINATION ${ZOL_CMAKE_DIR})

# The .pc file names its prefix relative to itself so that an installed
# tree can be moved.
file(RELATIVE_PATH ZOL_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" ZOL_PC_TO_PREFIX "${ZOL_PC_TO_PREFIX}")
configure_file(cmake/zol.pc.in ${PROJECT_BINARY_DIR}/zol.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zol.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
