# Helpers that place every extension module and Python file into a staging tree
# under ${VANTORRA_STAGING_DIR} shaped like the installed package, so tests run
# from the build tree and the same relative run paths serve the wheel.

set(VANTORRA_STAGING_DIR "${CMAKE_BINARY_DIR}/python")

# vantorra_add_python_module(<target> NAME <module> PACKAGE <dotted.package>
#                            SOURCES ... [LINK ...] [RPATH_TO_LIBS] [TEST_ONLY])
# RPATH_TO_LIBS lets the module find libvenuecore.so in vantorra/_libs.
# TEST_ONLY modules go into the staging tree but are never installed.
function(vantorra_add_python_module target)
  cmake_parse_arguments(ARG "RPATH_TO_LIBS;TEST_ONLY" "NAME;PACKAGE" "SOURCES;LINK" ${ARGN})
  string(REPLACE "." "/" package_dir "${ARG_PACKAGE}")
  Python_add_library(${target} MODULE WITH_SOABI ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE vantorra_runtime ${ARG_LINK})
  # Hidden visibility does not cover template code from the standard library;
  # the version script keeps the export list to PyInit_<name>.
  target_link_options(${target} PRIVATE
    "LINKER:--version-script=${CMAKE_SOURCE_DIR}/cmake/python_module.map")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${CMAKE_SOURCE_DIR}/cmake/python_module.map")
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${ARG_NAME}"
    LIBRARY_OUTPUT_DIRECTORY "${VANTORRA_STAGING_DIR}/${package_dir}")
  if(ARG_RPATH_TO_LIBS)
    # Relative path from the module's folder to vantorra/_libs.
    file(RELATIVE_PATH to_libs "/root/${package_dir}" "/root/vantorra/_libs")
    set_target_properties(${target} PROPERTIES
      BUILD_WITH_INSTALL_RPATH ON
      INSTALL_RPATH "$ORIGIN/${to_libs}")
  endif()
  if(NOT ARG_TEST_ONLY)
    install(TARGETS ${target} LIBRARY DESTINATION "${package_dir}")
  endif()
endfunction()

# vantorra_add_python_package(<source dir>): copies every .py file below the
# folder into the staging tree (re-copied when one changes) and installs it.
function(vantorra_add_python_package source_dir)
  get_filename_component(package_name "${source_dir}" NAME)
  file(GLOB_RECURSE py_files CONFIGURE_DEPENDS RELATIVE "${CMAKE_SOURCE_DIR}/${source_dir}"
       "${CMAKE_SOURCE_DIR}/${source_dir}/*.py")
  foreach(rel IN LISTS py_files)
    configure_file("${CMAKE_SOURCE_DIR}/${source_dir}/${rel}"
                   "${VANTORRA_STAGING_DIR}/${package_name}/${rel}" COPYONLY)
  endforeach()
  install(DIRECTORY "${CMAKE_SOURCE_DIR}/${source_dir}" DESTINATION "."
          FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
endfunction()
