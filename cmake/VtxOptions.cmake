# Compile and link settings shared by every target of the project.
set(VTX_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Wcast-align
                 -Wdouble-promotion -Wimplicit-fallthrough -Werror)
set(VTX_HARDENING -fstack-protector-strong -D_FORTIFY_SOURCE=2 -D_GNU_SOURCE)
# Unique symbols would tie two loaded copies of the library together; clang emits none.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND VTX_HARDENING -fno-gnu-unique)
  # GCC 12 reports overlapping copies inside its own std::string at -O2 and above (a known false positive).
  list(APPEND VTX_WARNINGS -Wno-restrict)
else()
  # clang also flags the v*printf calls inside our own printf-like wrappers, which are checked at their callers.
  list(APPEND VTX_WARNINGS -Wno-format-nonliteral -Wno-unknown-warning-option)
endif()

if(VTX_SANITIZE)
  add_compile_options(-fsanitize=${VTX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  if(VTX_SANITIZE MATCHES "undefined")
    # A cancelled thread's unwind is caught as abi::__forced_unwind&, which glibc's unwind binds to no C++ object:
    # the null check stops the process there. A null dereference still stops it under the address sanitizer.
    add_compile_options(-fno-sanitize=null)
  endif()
  add_link_options(-fsanitize=${VTX_SANITIZE})
  # Fortify and the sanitizers disagree on the interceptors.
  list(REMOVE_ITEM VTX_HARDENING -D_FORTIFY_SOURCE=2)
endif()
if(VTX_FUZZ)
  # The library's objects carry the coverage that the fuzz targets steer by.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  list(REMOVE_ITEM VTX_HARDENING -D_FORTIFY_SOURCE=2)
endif()

function(vtx_library_target target)
  target_compile_options(${target} PRIVATE ${VTX_WARNINGS} ${VTX_HARDENING})
  target_compile_definitions(${target} PRIVATE VTX_BUILDING_LIBRARY=1)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src
                                               ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${target} PRIVATE ZLIB::ZLIB)
endfunction()

function(vtx_test_target target)
  target_compile_options(${target} PRIVATE ${VTX_WARNINGS} -Wno-null-dereference -D_GNU_SOURCE)
  # Dispatch handlers are found by symbol name, also in test programs.
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
endfunction()
