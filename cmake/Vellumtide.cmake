# One static library per subsystem folder: every .cpp in the folder belongs to it,
# so adding a file never means editing another subsystem's build file.
# LINKS are what the folder's headers need too (its users get them); PRIVATE_LINKS
# only its sources. EXCLUDE names files of the folder that belong to an executable.
function(vt_subsystem_library name)
  cmake_parse_arguments(ARG "" "" "LINKS;PRIVATE_LINKS;EXCLUDE" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(_excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM _sources ${CMAKE_CURRENT_SOURCE_DIR}/${_excluded})
  endforeach()
  file(GLOB _headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(_sources)
    add_library(${name} STATIC ${_sources} ${_headers})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
    if(VT_PRECOMPILED_HEADERS)
      target_precompile_headers(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/precompiled/library.h)
    endif()
    vt_fuzz_instrument(${name})
    # Ninja reruns moc only for the inputs of its last run, so a header added to an
    # existing build folder would never be seen: a changed list forces the next run.
    set(_list_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_headers.txt)
    string(JOIN "\n" _now ${_headers})
    set(_before "")
    if(EXISTS ${_list_file})
      file(READ ${_list_file} _before)
    endif()
    if(NOT _now STREQUAL _before)
      file(WRITE ${_list_file} "${_now}")
      file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/timestamp)
    endif()
  else()
    # Not built yet: an interface library keeps the dependency graph whole.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_LINKS} ${ARG_PRIVATE_LINKS})
  endif()
endfunction()

# A precompiled header for test executables that each have one or two files: OWNER
# builds it once with LINKS and DEFINITIONS, and every executable given to it with
# vt_use_test_pch must have those same links and definitions (more definitions are
# fine), or the compiler refuses the header.
function(vt_test_pch owner)
  cmake_parse_arguments(ARG "" "" "LINKS;DEFINITIONS" ${ARGN})
  if(NOT VT_PRECOMPILED_HEADERS)
    return()
  endif()
  add_library(${owner} OBJECT ${PROJECT_SOURCE_DIR}/cmake/precompiled/stub.cpp)
  target_include_directories(${owner} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${owner} PRIVATE ${ARG_LINKS})
  target_compile_definitions(${owner} PRIVATE ${ARG_DEFINITIONS})
  target_precompile_headers(${owner} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/precompiled/test.h)
endfunction()

function(vt_use_test_pch target owner)
  if(VT_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endif()
endfunction()

# One test executable per *_test.cpp file in the calling folder, so one
# subsystem's half-written test never stops another's from building. LINKS are what
# the tests use; SUPPORT, the test main and helpers they link (by default the shared
# console main). A folder whose tests need more names them: PATTERN (another kind of
# file), SOURCES (compiled into each, such as a main of the folder's own), DEFINITIONS,
# INCLUDES and ENVIRONMENT (added to the offscreen platform every test runs on).
function(vt_subsystem_tests prefix)
  cmake_parse_arguments(ARG "" "PATTERN" "LINKS;SUPPORT;SOURCES;DEFINITIONS;INCLUDES;ENVIRONMENT" ${ARGN})
  if(NOT ARG_PATTERN)
    set(ARG_PATTERN *_test.cpp)
  endif()
  if(NOT ARG_SUPPORT)
    set(ARG_SUPPORT vt_test_support GTest::gtest GTest::gmock)
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_PATTERN})
  set(_links ${ARG_LINKS} ${ARG_SUPPORT})
  # One header per kind of test file in the folder (a folder may hold two kinds).
  string(REGEX REPLACE "[^A-Za-z0-9]" "" _kind "${ARG_PATTERN}")
  set(_pch ${prefix}_${_kind}_pch)
  set(_environment QT_QPA_PLATFORM=offscreen ${ARG_ENVIRONMENT})
  if(_tests)
    vt_test_pch(${_pch} LINKS ${_links} DEFINITIONS ${ARG_DEFINITIONS})
  endif()
  foreach(_src ${_tests})
    get_filename_component(_stem ${_src} NAME_WE)
    set(_target ${prefix}_${_stem})
    add_executable(${_target} ${_src} ${ARG_SOURCES})
    set_target_properties(${_target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_include_directories(${_target} PRIVATE ${ARG_INCLUDES})
    target_link_libraries(${_target} PRIVATE ${_links})
    target_compile_definitions(${_target} PRIVATE ${ARG_DEFINITIONS})
    vt_use_test_pch(${_target} ${_pch})
    gtest_discover_tests(${_target} TEST_PREFIX "${_target}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
      PROPERTIES ENVIRONMENT "${_environment}")
  endforeach()
endfunction()
