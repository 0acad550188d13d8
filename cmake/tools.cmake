# Installation of the programs and the Python tools, and the tools' tests.
include(GNUInstallDirs)

install(TARGETS fem_diffusion fem_meshgen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS tools/fem-import-gmsh tools/fem-render DESTINATION ${CMAKE_INSTALL_BINDIR})

if(BUILD_TESTING)
  # Debian's interpreter: it sees the Debian modules meshio, matplotlib, vtk and gmsh.
  foreach(name import_gmsh render solve_gmsh)
    add_test(NAME python_${name}
      COMMAND /usr/bin/python3 -m unittest -v test_${name}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/python)
    set_tests_properties(python_${name} PROPERTIES
      ENVIRONMENT "FEM_DIFFUSION_EXE=$<TARGET_FILE:fem_diffusion>;PYTHONDONTWRITEBYTECODE=1")
  endforeach()
endif()
