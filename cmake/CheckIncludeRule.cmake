# Run by the IncludeRule.<module> tests (cmake -P): with the include folders of one module,
# its own header must be found and every higher module's header must not be.
#   COMPILER, INCLUDES (|-separated), OWN (a header of the module), FORBIDDEN (|-separated), WORK
string(REPLACE "|" ";" includes "${INCLUDES}")
string(REPLACE "|" ";" forbidden "${FORBIDDEN}")
set(flags "")
foreach(dir ${includes})
  list(APPEND flags "-I${dir}")
endforeach()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# Preprocessing is enough: an include the compiler cannot find stops it at once.
function(preprocess header result output)
  string(MAKE_C_IDENTIFIER "${header}" probe)
  file(WRITE "${WORK}/${probe}.cpp" "#include \"${header}\"\n")
  execute_process(COMMAND "${COMPILER}" -std=c++20 -E ${flags} "${WORK}/${probe}.cpp" -o /dev/null
    RESULT_VARIABLE code ERROR_VARIABLE err OUTPUT_QUIET)
  set(${result} "${code}" PARENT_SCOPE)
  set(${output} "${err}" PARENT_SCOPE)
endfunction()

set(failures "")
preprocess("${OWN}" code err)
if(NOT code EQUAL 0)
  string(APPEND failures "its own header ${OWN} was not found:\n${err}\n")
endif()
foreach(header ${forbidden})
  preprocess("${header}" code err)
  # The header itself must be the one not found, not something it includes in turn.
  string(FIND "${err}" "${header}: No such file or directory" missing)
  if(code EQUAL 0 OR missing EQUAL -1)
    string(APPEND failures "a higher module's header ${header} was reachable:\n${err}\n")
  else()
    message(STATUS "not reachable, as it should be: ${header}")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
