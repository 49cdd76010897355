# Stand-ins for modules that the library loads: tests/support/modules/<name>.cpp becomes <build>/tests/<name>.so,
# built before the programs that load it.
file(GLOB vtx_module_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/modules/*.cpp)
foreach(module_source IN LISTS vtx_module_sources)
  get_filename_component(module ${module_source} NAME_WE)
  add_library(${module} MODULE ${module_source})
  target_compile_options(${module} PRIVATE ${VTX_WARNINGS})
  # The fuzzer reads the coverage counters of every module it has seen, after the library has unloaded it.
  if(VTX_FUZZ)
    target_compile_options(${module} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  target_include_directories(${module} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src
                                               ${PROJECT_BINARY_DIR}/generated)
  set_target_properties(${module} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  foreach(user test_xml test_device test_monitor test_transport bench_task_relay bench_usb_read fuzz_scannerentry)
    if(TARGET ${user})
      add_dependencies(${user} ${module})
    endif()
  endforeach()
endforeach()
