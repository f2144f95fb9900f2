# Shared compile settings and the helpers that create module, test and tool targets.
# Sources are gathered per folder so that adding a file needs no edit of a list.

function(glyphory_compile_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(GLYPHORY_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_compile_definitions(${target} PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_KEYWORDS QT_NO_FOREACH)
endfunction()

# glyphory_include_root(<target> <PUBLIC|PRIVATE|INTERFACE> <folder>)
# Gives <target> an include folder of its own in the build tree that holds only a link to
# <folder>, named by its path from the repository root. "core/…" then resolves for whoever gets
# core's root (its own code, and what links it), and a module that does not link another cannot
# even reach that one's headers: the dependency rule holds for header-only includes too.
function(glyphory_include_root target scope folder)
  get_filename_component(folder "${folder}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  file(RELATIVE_PATH name "${CMAKE_SOURCE_DIR}" "${folder}")
  set(root "${CMAKE_BINARY_DIR}/include-roots/${target}")
  get_filename_component(parent "${root}/${name}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(CREATE_LINK "${folder}" "${root}/${name}" SYMBOLIC)
  target_include_directories(${target} ${scope} "${root}")
endfunction()

# glyphory_module(<name> DIR <folder> [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
function(glyphory_module name)
  cmake_parse_arguments(ARG "" "DIR" "PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${ARG_DIR}/*.cpp ${ARG_DIR}/*.h ${ARG_DIR}/*.c)
  add_library(${name} STATIC ${sources})
  glyphory_include_root(${name} PUBLIC ${ARG_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  glyphory_compile_options(${name})
  get_filename_component(dir "${ARG_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set_property(GLOBAL APPEND PROPERTY GLYPHORY_MODULES "${name}")
  set_property(GLOBAL PROPERTY GLYPHORY_MODULE_DIR_${name} "${dir}")
endfunction()

# The dependency rule: the modules each module sits below (core ← render ← export ← preview ←
# studio, and linkui ← studio). One ctest per present module preprocesses an include of each
# higher present module's header with exactly the include folders the module compiles with and
# expects "no such file", plus one of its own headers, which must be found.
set(GLYPHORY_MODULES_ABOVE_core glyphory_render glyphory_export glyphory_preview glyphory_linkui glyphory_studio)
set(GLYPHORY_MODULES_ABOVE_render glyphory_export glyphory_preview glyphory_linkui glyphory_studio)
set(GLYPHORY_MODULES_ABOVE_export glyphory_preview glyphory_linkui glyphory_studio)
set(GLYPHORY_MODULES_ABOVE_preview glyphory_studio)
set(GLYPHORY_MODULES_ABOVE_linkui glyphory_studio)

function(glyphory_include_rule_tests)
  get_property(modules GLOBAL PROPERTY GLYPHORY_MODULES)
  foreach(module ${modules})
    get_property(dir GLOBAL PROPERTY GLYPHORY_MODULE_DIR_${module})
    get_filename_component(short "${dir}" NAME)
    set(above ${GLYPHORY_MODULES_ABOVE_${short}})
    set(own "")
    file(GLOB_RECURSE headers RELATIVE "${CMAKE_SOURCE_DIR}" "${dir}/*.h")
    list(SORT headers)
    list(GET headers 0 own)
    set(forbidden "")
    foreach(higher ${above})
      if(TARGET ${higher})
        get_property(higher_dir GLOBAL PROPERTY GLYPHORY_MODULE_DIR_${higher})
        file(GLOB_RECURSE higher_headers RELATIVE "${CMAKE_SOURCE_DIR}" "${higher_dir}/*.h")
        if(higher_headers)
          list(SORT higher_headers)
          list(GET higher_headers 0 first)
          list(APPEND forbidden "${first}")
        endif()
      endif()
    endforeach()
    string(REPLACE ";" "|" forbidden "${forbidden}")
    add_test(NAME IncludeRule.${short}
      COMMAND ${CMAKE_COMMAND}
        "-DCOMPILER=${CMAKE_CXX_COMPILER}"
        "-DINCLUDES=$<JOIN:$<TARGET_PROPERTY:${module},INCLUDE_DIRECTORIES>,|>"
        "-DOWN=${own}" "-DFORBIDDEN=${forbidden}"
        "-DWORK=${CMAKE_BINARY_DIR}/include-rule/${short}"
        -P ${CMAKE_SOURCE_DIR}/cmake/CheckIncludeRule.cmake)
    set_tests_properties(IncludeRule.${short} PROPERTIES LABELS build TIMEOUT 120)
  endforeach()
  # Inside core, rooms include one way too (the order is in core/CMakeLists.txt).
  add_test(NAME RoomsReport.CoreCircles
    COMMAND ${CMAKE_SOURCE_DIR}/tools/rooms-report --circles core --root ${CMAKE_SOURCE_DIR})
  set_tests_properties(RoomsReport.CoreCircles PROPERTIES LABELS build TIMEOUT 60)
endfunction()
