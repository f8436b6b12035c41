# `make install` and `make deb`: the two programs, the systemd unit and the
# README. The unit is printed by the freshly built vlqzctl at install time, so
# that its ExecStart names the prefix being installed to (CPack installs with
# its own prefix, /usr).
include(GNUInstallDirs)

install(TARGETS vlqz-api vlqzctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vlqz-api)
install(CODE [[
  set(unit_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
  file(MAKE_DIRECTORY "${unit_dir}")
  execute_process(
    COMMAND "$<TARGET_FILE:vlqzctl>" service-unit --executable "${CMAKE_INSTALL_PREFIX}/bin/vlqz-api"
    OUTPUT_FILE "${unit_dir}/Fenwold_API_Service.service"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "vlqzctl service-unit failed (${status})")
  endif()
  message(STATUS "Installing: ${unit_dir}/Fenwold_API_Service.service")
]])

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vlqz-api)
set(CPACK_PACKAGE_VENDOR "Fenwold Systems")
set(CPACK_PACKAGE_CONTACT "Fenwold Systems <support@fenwold.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velomar QZ Integration Engine: HTTPS JSON API and web hooks")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/packaging/postinst;${PROJECT_SOURCE_DIR}/packaging/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The install and package checks run against this build's programs.
add_test(NAME package_test COMMAND ${PROJECT_SOURCE_DIR}/packaging/package_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(package_test PROPERTIES TIMEOUT 300)
