# Every file `cmake --install` puts down, and the uninstall target. Included
# at the end of the top-level CMakeLists.txt, once every target exists; the
# destinations come from cmake/paths.cmake. Two components: `driver` (the
# filter, the PPD, the tools, the sandbox runner and their man pages) and
# `app` (the Printer Application, its service, PAM and tmpfiles files). A
# plain install puts down both; tests/cups_install.sh installs the driver
# alone into scratch trees, which the app's absolute destinations (/etc,
# /lib/systemd) would escape.
set(vk208_program_mode PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(vk208_file_mode PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

install(TARGETS rastertovk208 RUNTIME DESTINATION ${VK208_FILTER_DIR} COMPONENT driver ${vk208_program_mode})
install(FILES ${PROJECT_SOURCE_DIR}/ppd/vk208.ppd DESTINATION ${VK208_PPD_DIR} COMPONENT driver ${vk208_file_mode})
install(TARGETS vk208-preview RUNTIME DESTINATION bin COMPONENT driver ${vk208_program_mode})
# The copy of vk208-replay that runs the installed filter inside the
# installed sandbox runner (tools/CMakeLists.txt).
install(TARGETS vk208-replay-installed RUNTIME DESTINATION bin COMPONENT driver ${vk208_program_mode})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/sandbox.sh DESTINATION ${VK208_HELPER_DIR} COMPONENT driver)
install(FILES ${PROJECT_SOURCE_DIR}/man/rastertovk208.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8
        COMPONENT driver ${vk208_file_mode})
install(FILES ${PROJECT_SOURCE_DIR}/man/vk208-preview.1 ${PROJECT_SOURCE_DIR}/man/vk208-replay.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT driver ${vk208_file_mode})
# cupsd runs a filter only when root owns it and nobody else may write it.
install(CODE [[
  execute_process(COMMAND id -u OUTPUT_VARIABLE vk208_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT vk208_uid STREQUAL "0" AND "$ENV{DESTDIR}" STREQUAL "")
    message(WARNING "Installed as a user other than root: cupsd refuses filters not owned by root.")
  endif()
]] COMPONENT driver)

# The Printer Application; its service is not enabled on install. The
# tmpfiles rule makes its spool directory, the PAM service is for remote
# administration.
if(TARGET vk208-printer-app)
  install(TARGETS vk208-printer-app RUNTIME DESTINATION bin COMPONENT app ${vk208_program_mode})
  install(FILES ${PROJECT_SOURCE_DIR}/app/vk208-printer-app.service DESTINATION ${VK208_SYSTEMD_DIR}
          COMPONENT app ${vk208_file_mode})
  install(FILES ${PROJECT_SOURCE_DIR}/app/vk208-printer-app.tmpfiles DESTINATION lib/tmpfiles.d
          RENAME vk208-printer-app.conf COMPONENT app ${vk208_file_mode})
  install(FILES ${PROJECT_SOURCE_DIR}/app/vk208-printer-app.pam DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/pam.d
          RENAME vk208-printer-app COMPONENT app ${vk208_file_mode})
  install(FILES ${PROJECT_SOURCE_DIR}/man/vk208-printer-app.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT app ${vk208_file_mode})
endif()

# Removes what the last `cmake --install` of this build put down, from the
# manifest CMake writes (install_manifest.txt).
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DVK208_MANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -P ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake
  COMMENT "Removing the files listed in install_manifest.txt")
