# What `cmake --install` puts under the prefix:
#   lib/                          the static libraries of the robot interface and the scheduler
#                                 with the layers they need
#   include/norvakoxa/            the public headers (api/robot.h, api/tool.h, ..., records/,
#                                 client/zel_enums.h, scheduler/scheduler.h)
#   lib/cmake/norvakoxa/          the package: find_package(norvakoxa) gives norvakoxa::norvakoxa
#   lib/python3/dist-packages/    the Python module, where Debian's python3 looks for it under
#                                 /usr and /usr/local (NORVAK_PYTHON_INSTALL_DIR changes it)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(NOT TARGET norvak_api)
  message(STATUS "install: skipped, it needs the api layer")
  return()
endif()

set(NORVAK_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/norvakoxa)
set(NORVAK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/norvakoxa)
# Debian's python3 searches lib/python3/dist-packages under /usr and /usr/local (not the
# multi-arch library folder that CMAKE_INSTALL_LIBDIR names under /usr).
set(NORVAK_PYTHON_INSTALL_DIR "lib/python3/dist-packages"
    CACHE STRING "Folder of the Python module, relative to the install prefix")

# The one target users link: the robot interface, its accessories, the model and the scheduler.
# Headers are included as "api/robot.h" (or <norvakoxa/api/robot.h>).
add_library(norvak_package INTERFACE)
set_target_properties(norvak_package PROPERTIES EXPORT_NAME norvakoxa)
target_link_libraries(norvak_package INTERFACE norvak_api)
if(TARGET norvak_scheduler)
  target_link_libraries(norvak_package INTERFACE norvak_scheduler)
endif()
# Every installed library adds include/norvakoxa (INCLUDES DESTINATION below); this adds the
# folder above it for the <norvakoxa/...> form.
target_include_directories(norvak_package INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

set(NORVAK_INSTALL_TARGETS
  norvak_package norvak_api norvak_safety_access norvak_records norvak_client
  norvak_middleware norvak_msgs norvak_dynamics norvak_base)
if(TARGET norvak_scheduler)
  list(APPEND NORVAK_INSTALL_TARGETS norvak_scheduler)
endif()
install(TARGETS ${NORVAK_INSTALL_TARGETS} EXPORT norvakoxaTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${NORVAK_INSTALL_INCLUDEDIR})
install(EXPORT norvakoxaTargets NAMESPACE norvakoxa:: DESTINATION ${NORVAK_INSTALL_CMAKEDIR})

# Public headers only: the private implementation headers of the api folder (*_impl.h, the
# accessory frame and the other helpers) stay out.
set(NORVAK_PUBLIC_HEADERS
  api/robot.h api/device.h api/gripper.h api/file_io.h api/maintenance.h api/work_coord.h
  api/tool.h api/safety.h api/model.h api/text_forms.h)
foreach(header IN LISTS NORVAK_PUBLIC_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${NORVAK_INSTALL_INCLUDEDIR}/${folder})
endforeach()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/records/ DESTINATION ${NORVAK_INSTALL_INCLUDEDIR}/records
  FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_SOURCE_DIR}/client/zel_enums.h DESTINATION ${NORVAK_INSTALL_INCLUDEDIR}/client)
if(TARGET norvak_scheduler)
  install(FILES ${PROJECT_SOURCE_DIR}/scheduler/scheduler.h
          DESTINATION ${NORVAK_INSTALL_INCLUDEDIR}/scheduler)
endif()

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/norvakoxaConfig.cmake.in
  ${PROJECT_BINARY_DIR}/norvakoxaConfig.cmake INSTALL_DESTINATION ${NORVAK_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/norvakoxaConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/norvakoxaConfig.cmake
              ${PROJECT_BINARY_DIR}/norvakoxaConfigVersion.cmake
        DESTINATION ${NORVAK_INSTALL_CMAKEDIR})

# The Python module links the libraries statically: the one file is the whole module.
if(TARGET norvakoxa)
  install(TARGETS norvakoxa LIBRARY DESTINATION ${NORVAK_PYTHON_INSTALL_DIR})
endif()
