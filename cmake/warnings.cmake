# The warnings on the project's own code (errors with CORVANDELIX_WERROR); call corvandelix_warnings(target) per target.
function(corvandelix_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wimplicit-fallthrough
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor> $<$<BOOL:${CORVANDELIX_WERROR}>:-Werror>
    # GCC 12's -O3 reports overlap in std::string's own copies (a one-character literal
    # assigned to a string, "x" + string): GCC bug 105329, a false positive fixed in GCC 13.
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
endfunction()

# One static library from every .cc file of the calling folder, linked with the libraries after
# its name. A library under src/ gets an include root of its own holding only its folder, at
# its path below src/ (a link in the build folder), so that "console/console.h" is found by
# what links the console library and by nothing else: an include across the layers does not
# build. Folders elsewhere (the tools) name their own include folders.
function(corvandelix_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  add_library(${name} STATIC ${sources})
  file(RELATIVE_PATH below_src ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT below_src MATCHES "^\\.\\.")
    set(root ${PROJECT_BINARY_DIR}/include-roots/${name})
    cmake_path(GET below_src PARENT_PATH parent)
    file(MAKE_DIRECTORY ${root}/${parent})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${below_src} SYMBOLIC)
    target_include_directories(${name} PUBLIC ${root})
  endif()
  corvandelix_warnings(${name})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# One GoogleTest executable from every *_test.cc of the calling folder.
function(corvandelix_tests name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  corvandelix_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    CORVANDELIX_BUILD_DIR="${PROJECT_BINARY_DIR}"
    CORVANDELIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  set_property(GLOBAL APPEND PROPERTY CORVANDELIX_TEST_PROGRAMS ${name})
endfunction()

# Links `target` with every library of the project that this build has, for the programs
# (benchmarks, fuzz targets) that reach across several of them.
function(corvandelix_link_all target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tools
                                               ${PROJECT_SOURCE_DIR}/tests)
  foreach(lib corvandelix_core corvandelix_operations corvandelix_settings corvandelix_archiver
              corvandelix_console corvandelix_host corvandelix_dosfs corvandelix_ports lzh)
    if(TARGET ${lib})
      target_link_libraries(${target} PRIVATE ${lib})
    endif()
  endforeach()
endfunction()
