# Configures SOURCE_DIR into SCRATCH with interpreters that cannot build the module first on
# PATH (every name pybind11's search tries fails), once with no interpreter given and once with
# one given as Python3_EXECUTABLE, and checks which interpreter the module is built for.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/bin ${SCRATCH}/given)
set(stub_names python python3)
foreach(minor RANGE 0 20)
  list(APPEND stub_names python3.${minor})
endforeach()
foreach(name IN LISTS stub_names)
  file(WRITE ${SCRATCH}/bin/${name} "#!/bin/sh\necho 'a python3 without NumPy' >&2\nexit 1\n")
  file(CHMOD ${SCRATCH}/bin/${name} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endforeach()
# The given interpreter: Debian's under another name, so that the choice shows in the cache.
file(CREATE_LINK /usr/bin/python3 ${SCRATCH}/given/python3 SYMBOLIC)

function(configure_and_check folder expected)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "PATH=${SCRATCH}/bin:$ENV{PATH}"
            ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${SCRATCH}/${folder} -G ${GENERATOR}
            -DNORVAK_BUILD_TESTS=OFF -DNORVAK_BUILD_BENCHMARKS=OFF -DNORVAK_BUILD_EXAMPLES=OFF
            ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "configure (${folder}) failed (${result}):\n${out}")
  endif()
  file(STRINGS ${SCRATCH}/${folder}/CMakeCache.txt chosen REGEX "^PYTHON_EXECUTABLE:")
  if(NOT chosen STREQUAL "PYTHON_EXECUTABLE:FILEPATH=${expected}")
    message(FATAL_ERROR "configure (${folder}): ${chosen}, expected ${expected}")
  endif()
  message(STATUS "${folder}: ${chosen}")
endfunction()

configure_and_check(plain /usr/bin/python3)
configure_and_check(given ${SCRATCH}/given/python3 -DPython3_EXECUTABLE=${SCRATCH}/given/python3)
file(REMOVE_RECURSE ${SCRATCH})
