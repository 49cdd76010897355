# The installation: the library and its monitoring copy under /opt/<brand>/<model>/lib, the public headers, the
# model's settings file under /opt/<brand>/common/const and the writeable folder /var/<brand>.
set(VTX_INSTALL_BRAND_DIR "opt/${VTX_BRAND_MASTER}")
set(VTX_INSTALL_MODEL_DIR "${VTX_INSTALL_BRAND_DIR}/${VTX_MODEL}")

# Both modules get one mode, that of an ELF module as the linker writes it.
set(VTX_INSTALL_MODULE_MODE OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS device LIBRARY DESTINATION ${VTX_INSTALL_MODEL_DIR}/lib PERMISSIONS ${VTX_INSTALL_MODULE_MODE})
# A copy, not a link: a link would load as the same module and share its globals.
install(FILES $<TARGET_FILE:device> DESTINATION ${VTX_INSTALL_MODEL_DIR}/lib RENAME deviceevent.so
        PERMISSIONS ${VTX_INSTALL_MODULE_MODE})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${VTX_INSTALL_MODEL_DIR}/include)
# The section editor of the resource block, run by root or through sudo: it edits only modules of this brand's
# installation, so it knows the installation's root.
set(VTX_BRAND_ROOT "/${VTX_INSTALL_BRAND_DIR}")
configure_file(${PROJECT_SOURCE_DIR}/src/config/os_cosresource_section.sh ${PROJECT_BINARY_DIR}/vtxresourcesection @ONLY)
install(PROGRAMS ${PROJECT_BINARY_DIR}/vtxresourcesection DESTINATION ${VTX_INSTALL_BRAND_DIR}/common)

# The settings file is the administrator's once installed: a file that exists is never replaced.
set(VTX_INSTALL_SETTINGS_TEMPLATE "${PROJECT_SOURCE_DIR}/resources/install/M_const.ini")
set(VTX_INSTALL_SETTINGS_DIR "${VTX_INSTALL_BRAND_DIR}/common/const")
set(VTX_INSTALL_SETTINGS_NAME "${VTX_MODEL}_const.ini")
install(CODE "
  set(prefix \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(folder \"\${prefix}/${VTX_INSTALL_SETTINGS_DIR}\")
  set(settings \"\${folder}/${VTX_INSTALL_SETTINGS_NAME}\")
  file(MAKE_DIRECTORY \"\${folder}\")
  if(EXISTS \"\${settings}\")
    message(STATUS \"Kept: \${settings}\")
  else()
    message(STATUS \"Installing: \${settings}\")
    file(COPY_FILE \"${VTX_INSTALL_SETTINGS_TEMPLATE}\" \"\${settings}\")
    file(CHMOD \"\${settings}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  # Logs, locks, lists and filters of every user's processes: sticky, as /tmp is, so that no user may rename or
  # delete another's entries (file(CHMOD) has no sticky bit).
  set(writeable \"\${prefix}/var/${VTX_BRAND_MASTER}\")
  file(MAKE_DIRECTORY \"\${writeable}\")
  execute_process(COMMAND chmod 1777 \"\${writeable}\" COMMAND_ERROR_IS_FATAL ANY)
")
