# The fuzz targets build and run for a short while in every test run where clang is installed
# (scripts/setup installs it), so they keep building and working: 20 s per target after the build
# of the core library with clang.
find_program(GLYPHORY_CLANGXX NAMES clang++)
if(GLYPHORY_CLANGXX)
  add_test(NAME FuzzSmoke COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz 20)
  set_tests_properties(FuzzSmoke PROPERTIES TIMEOUT 2400 LABELS fuzz ENVIRONMENT "CMAKE_BUILD_PARALLEL_LEVEL=2")
endif()
