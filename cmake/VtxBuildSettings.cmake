# The one settings header of the build: brand and installation data that the code must not spell out itself.
set(VTX_BRAND_MASTER "vantrel")
set(VTX_BRAND_COMPANYNAME "Vantrel")
set(VTX_BRAND_COMPANYNAMESHORT "Vantrel")
set(VTX_BRAND_COMPANYPREFIX "vantrelcorvaneinc")
set(VTX_BRAND_WEBSITE "https://www.example.com")
set(VTX_BRAND_SUPPORT "https://support.example.com")
set(VTX_BRAND_EMAIL "support@example.com")
set(VTX_USB_VENDOR_ID "0x1209")
set(VTX_CONNECTION_TOOL "primerkit")
set(VTX_UNINSTALLER "vtxuninstall")
# Folders of older models and of the maker's tools, comma-separated: none in this build.
set(VTX_OLDER_MODEL_FOLDERS "")
set(VTX_TOOL_FOLDERS "")
set(VTX_VERSION_DOTTED "${PROJECT_VERSION}")
# The script that moves a resource block into or out of a module's section; the installation ships one.
set(VTX_RESOURCE_SECTION_SCRIPT "/opt/${VTX_BRAND_MASTER}/common/vtxresourcesection")

configure_file(${PROJECT_SOURCE_DIR}/cmake/os_build.h.in ${PROJECT_BINARY_DIR}/generated/os_build.h @ONLY)
