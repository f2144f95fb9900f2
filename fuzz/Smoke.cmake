# Where clang is installed (scripts/setup installs it), the fuzz targets are built with the rest:
# scripts/fuzz builds them with clang in a folder of this build tree (the core library once more,
# with coverage and sanitizers), at most two compiles at a time beside the main build. The test
# run then only runs each for 20 s, so they keep building and working and no test waits on a build.
find_program(GLYPHORY_CLANGXX NAMES clang++)
set(fuzz_smoke_default OFF)
if(GLYPHORY_CLANGXX)
  set(fuzz_smoke_default ON)
endif()
option(GLYPHORY_FUZZ_SMOKE "Build the fuzz targets with clang and run each briefly in the tests"
       ${fuzz_smoke_default})
if(GLYPHORY_CLANGXX AND GLYPHORY_FUZZ_SMOKE)
  set(fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-clang)
  # The same folder also builds the parsers', bundle's, journal's, intake's and link's suites
  # against its sanitized core library; they start this build's glyphoryctl and glyphory-pad.
  add_custom_target(fuzz_targets ALL
    COMMAND ${CMAKE_COMMAND} -E env CMAKE_BUILD_PARALLEL_LEVEL=2
            ${CMAKE_SOURCE_DIR}/scripts/sanitizer-suites --build-only --dir ${fuzz_dir}
            --tools $<TARGET_FILE_DIR:glyphoryctl>
    COMMENT "Building the fuzz targets and the sanitizer suites with clang in ${fuzz_dir}"
    VERBATIM)
  add_test(NAME FuzzSmoke COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz --no-build --dir ${fuzz_dir} 20)
  # Three targets at 20 s each, plus their start-up.
  set_tests_properties(FuzzSmoke PROPERTIES TIMEOUT 300 LABELS fuzz)
  add_test(NAME SanitizerSuites COMMAND ${CMAKE_SOURCE_DIR}/scripts/sanitizer-suites --no-build --dir ${fuzz_dir}
                                        --tools $<TARGET_FILE_DIR:glyphoryctl>)
  set_tests_properties(SanitizerSuites PROPERTIES TIMEOUT 1200 LABELS sanitizer)
endif()
