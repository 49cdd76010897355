# The resource block of device.so: the files of resources/ packed into one block and added after linking as a
# non-loaded ELF section, which survives strip (appended bytes do not).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
if(NOT CMAKE_OBJCOPY)
  find_program(CMAKE_OBJCOPY objcopy REQUIRED)
endif()

set(VTX_RESOURCE_SECTION ".vtxvtxvtx")
set(VTX_RESOURCE_DIR ${PROJECT_BINARY_DIR}/resources)
set(VTX_RESOURCE_BLOCK ${VTX_RESOURCE_DIR}/resource.block)

# The brand and the vendor id come from the build settings; the documents keep CR LF line ends.
configure_file(${PROJECT_SOURCE_DIR}/resources/deviceconfig.xml.in ${VTX_RESOURCE_DIR}/DEVICECONFIG @ONLY
               NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/resources/brand.xml.in ${VTX_RESOURCE_DIR}/BRAND @ONLY NEWLINE_STYLE CRLF)

# Entry order of the directory, from entry 59 up to entry 62.
set(VTX_RESOURCES
    VERSIONSIMPLE=${PROJECT_SOURCE_DIR}/resources/VERSIONSIMPLE
    DEVICECONFIG=${VTX_RESOURCE_DIR}/DEVICECONFIG
    VERSION=${PROJECT_SOURCE_DIR}/resources/VERSION
    BRAND=${VTX_RESOURCE_DIR}/BRAND)
set(VTX_RESOURCE_FILES "")
foreach(pair IN LISTS VTX_RESOURCES)
  string(REGEX REPLACE "^[^=]*=" "" file "${pair}")
  list(APPEND VTX_RESOURCE_FILES ${file})
endforeach()

add_custom_command(
  OUTPUT ${VTX_RESOURCE_BLOCK}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/vtx_resource_pack.py ${VTX_RESOURCE_BLOCK}
          ${VTX_RESOURCES}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/vtx_resource_pack.py ${VTX_RESOURCE_FILES}
  COMMENT "Packing the resource block"
  VERBATIM)
add_custom_target(vtx_resource_block DEPENDS ${VTX_RESOURCE_BLOCK})
add_dependencies(device vtx_resource_block)

# A changed block relinks the library, so that the section is added to every fresh link.
set_property(TARGET device APPEND PROPERTY LINK_DEPENDS ${VTX_RESOURCE_BLOCK})
add_custom_command(
  TARGET device POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} --add-section ${VTX_RESOURCE_SECTION}=${VTX_RESOURCE_BLOCK}
          --set-section-flags ${VTX_RESOURCE_SECTION}=contents,readonly $<TARGET_FILE:device>
  COMMENT "Adding the resource block to device.so"
  VERBATIM)

# Tests read the block itself and the block of the built library.
foreach(test_target test_config test_system)
  if(TARGET ${test_target})
    add_dependencies(${test_target} vtx_resource_block)
  endif()
endforeach()
