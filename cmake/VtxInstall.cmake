# The installation: /opt/<brand>/<model>/lib/device.so and the public headers.
set(VTX_INSTALL_MODEL_DIR "opt/${VTX_BRAND_MASTER}/${VTX_MODEL}")
install(TARGETS device LIBRARY DESTINATION ${VTX_INSTALL_MODEL_DIR}/lib)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${VTX_INSTALL_MODEL_DIR}/include)
