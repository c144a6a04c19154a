# Checked builds of the tests, each in a build folder of its own (scripts/test.sh
# configures them):
#   VT_SANITIZE=address  AddressSanitizer + UndefinedBehaviorSanitizer; any finding ends
#                        the process with an error (nothing is reported and ignored)
#   VT_SANITIZE=thread   ThreadSanitizer
#   VT_FUZZ=ON           libFuzzer targets (clang), built beside the tests of the same folder
set(VT_SANITIZE "" CACHE STRING "Sanitizers for the whole build: empty, address or thread")
set_property(CACHE VT_SANITIZE PROPERTY STRINGS "" address thread)
option(VT_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

if(VT_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(VT_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT VT_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VT_SANITIZE must be empty, address or thread, not '${VT_SANITIZE}'")
endif()

if(VT_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "VT_FUZZ needs clang (libFuzzer): configure with CXX=clang++ CC=clang")
endif()
if(VT_FUZZ AND NOT VT_SANITIZE STREQUAL "address")
  message(FATAL_ERROR "VT_FUZZ needs VT_SANITIZE=address: a fuzzer finds only what a sanitizer reports")
endif()

# Coverage feedback for the fuzzers comes from the code under test: our libraries
# are instrumented, the test and fuzzer drivers need not be.
function(vt_fuzz_instrument target)
  if(VT_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# A libFuzzer target and its CTest entry, which runs it from the seeds in `SEEDS` (a
# folder in the tree) for a bounded time; any finding (sanitizer report, crash, time-out,
# out-of-memory) fails the test. The target is named fuzz_<name>.
# SOURCE may list several files. DICT names a libFuzzer dictionary (tokens of the format),
# MAX_LEN the longest input, OPTIONS more libFuzzer flags.
#   vt_fuzz_target(mountinfo SOURCE mountinfo_fuzzer.cpp LINKS vt_storage SEEDS seeds/mountinfo)
function(vt_fuzz_target name)
  cmake_parse_arguments(ARG "" "SEEDS;DICT;MAX_LEN" "SOURCE;LINKS;OPTIONS" ${ARGN})
  if(NOT VT_FUZZ)
    return()
  endif()
  set(_target fuzz_${name})
  add_executable(${_target} ${ARG_SOURCE})
  set_target_properties(${_target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_include_directories(${_target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${_target} PRIVATE ${ARG_LINKS})
  target_compile_options(${_target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${_target} PRIVATE -fsanitize=fuzzer)
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 65536)
  endif()
  set(_dict -)
  if(ARG_DICT)
    set(_dict ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DICT})
  endif()
  add_test(NAME ${_target}
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/fuzz/run_fuzzer.sh $<TARGET_FILE:${_target}>
                   ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SEEDS} ${CMAKE_BINARY_DIR}/fuzz/work/${name} ${ARG_MAX_LEN} ${_dict} ${ARG_OPTIONS})
  set_tests_properties(${_target} PROPERTIES LABELS fuzz TIMEOUT 900)
endfunction()
