# The library layers and the package they make.
#
#   ornil_add_layer(<target> <name> [DEPENDS <layer targets>...])
#
# makes one layer from every .cpp under the calling directory: the library <target> (static, or
# shared with BUILD_SHARED_LIBS, as the dev, asan and clang presets build it) with the alias
# ornil::<name> (its name in the installed package too), the project root as its include
# directory (so includes read "platform/chat/messages.hpp" in the tree and once installed), its
# headers, READMEs and the library installed and exported, and its place in ornil::ornil_agents,
# the target for everything. The layering test reads the layers and their DEPENDS from here: a
# layer includes only itself and what it depends on.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Headers install under one directory, in the layout of the tree.
set(ORNIL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/ornil_agents)
set(ORNIL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ornil_agents)
# The READMEs of the top and of every layer, in the layout of the tree.
set(ORNIL_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/ornil_agents)

set_property(GLOBAL PROPERTY ORNIL_LAYER_TARGETS "")

function(ornil_add_layer target name)
  cmake_parse_arguments(L "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} ${sources})
  add_library(ornil::${name} ALIAS ${target})
  file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name} ORNIL_LAYER_DIR ${dir})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:${ORNIL_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${target} PUBLIC ${L_DEPENDS} PRIVATE $<BUILD_INTERFACE:ornil_warnings>)
  # Installed shared layers find each other beside themselves. Every symbol is exported (default
  # visibility), so no <target>_EXPORTS definition is needed: without it a shared and a static
  # position-independent build compile alike and share their compiler-cache entries.
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN" DEFINE_SYMBOL "")
  set_property(GLOBAL APPEND PROPERTY ORNIL_LAYER_TARGETS ${target})
  if(ORNIL_INSTALL)
    install(TARGETS ${target} EXPORT ornil_agentsTargets)
    install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/ DESTINATION ${ORNIL_INSTALL_INCLUDEDIR}/${dir}
      FILES_MATCHING PATTERN "*.hpp")
    # Its READMEs, in the layout of the tree, beside the top one (ornil_finish_layers).
    file(GLOB_RECURSE readmes RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/README.md)
    foreach(readme IN LISTS readmes)
      get_filename_component(readme_dir ${readme} DIRECTORY)
      install(FILES ${PROJECT_SOURCE_DIR}/${readme} DESTINATION ${ORNIL_INSTALL_DOCDIR}/${readme_dir})
    endforeach()
  endif()
endfunction()

# After the last layer: ornil::ornil_agents, and the package configuration that finds the
# dependencies again and imports every layer.
function(ornil_finish_layers)
  get_property(layers GLOBAL PROPERTY ORNIL_LAYER_TARGETS)
  add_library(ornil_all INTERFACE)
  add_library(ornil::ornil_agents ALIAS ornil_all)
  set_target_properties(ornil_all PROPERTIES EXPORT_NAME ornil_agents)
  target_link_libraries(ornil_all INTERFACE ${layers})
  if(NOT ORNIL_INSTALL)
    return()
  endif()
  install(TARGETS ornil_all EXPORT ornil_agentsTargets)
  install(EXPORT ornil_agentsTargets NAMESPACE ornil:: DESTINATION ${ORNIL_INSTALL_CMAKEDIR})
  get_property(ORNIL_PACKAGE_DEPENDENCIES GLOBAL PROPERTY ORNIL_PACKAGE_DEPENDENCIES)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ornil_agentsConfig.cmake.in
    ${PROJECT_BINARY_DIR}/ornil_agentsConfig.cmake INSTALL_DESTINATION ${ORNIL_INSTALL_CMAKEDIR})
  # 0.x: a new minor version may change the interface.
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/ornil_agentsConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/ornil_agentsConfig.cmake
                ${PROJECT_BINARY_DIR}/ornil_agentsConfigVersion.cmake
          DESTINATION ${ORNIL_INSTALL_CMAKEDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${ORNIL_INSTALL_DOCDIR})
endfunction()
