# Installs BUILD_DIR into SCRATCH/prefix, builds and runs the consumer program against the
# installed package, and imports the installed Python module (when PYTHON is given) from SCRATCH,
# with nothing of the source or build tree on its path.
function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${SCRATCH} RESULT_VARIABLE result
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
set(prefix ${SCRATCH}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(configure -S ${CONSUMER_DIR} -B ${SCRATCH}/consumer -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
if(CXX_LAUNCHER)
  list(APPEND configure -DCMAKE_CXX_COMPILER_LAUNCHER=${CXX_LAUNCHER})
endif()
run(${CMAKE_COMMAND} ${configure})
run(${CMAKE_COMMAND} --build ${SCRATCH}/consumer)
run(${SCRATCH}/consumer/norvakoxa_consumer)
if(NOT last_output MATCHES "IDLE: 1\n\\[norvak::oxa::Robot\\] Format")
  message(FATAL_ERROR "unexpected output of the consumer program:\n${last_output}")
endif()

if(PYTHON)
  file(WRITE ${SCRATCH}/import_check.py
       "import pathlib\nimport norvakoxa\n"
       "where = pathlib.Path(norvakoxa.__file__)\n"
       "assert where.is_relative_to('${prefix}'), where\n"
       "print(norvakoxa.__doc__.splitlines()[0], norvakoxa.Model, norvakoxa.kModeNames[norvakoxa.Mode.IDLE])\n")
  run(${CMAKE_COMMAND} -E env --unset=PYTHONPATH PYTHONPATH=${prefix}/${PYTHON_INSTALL_DIR}
      ${PYTHON} ${SCRATCH}/import_check.py)
  if(NOT last_output MATCHES "Norvak Oxaware \\(OXA\\) <class 'norvakoxa.Model'> IDLE")
    message(FATAL_ERROR "unexpected output of the module import:\n${last_output}")
  endif()
endif()
message(STATUS "installed package builds and imports from ${prefix}")
file(REMOVE_RECURSE ${SCRATCH})
