# Installation of the programs, the Python tools, the examples, the README and its pages, and the tools' tests.
include(GNUInstallDirs)

install(TARGETS fem_diffusion fem_meshgen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS tools/fem-import-gmsh tools/fem-render DESTINATION ${CMAKE_INSTALL_BINDIR})
# The tools look for their module beside them, then in ../share/fem_diffusion/python.
install(FILES tools/fem_kinds.py DESTINATION ${CMAKE_INSTALL_DATADIR}/fem_diffusion/python)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs FILES_MATCHING PATTERN "*.png"
  PATTERN "*.md")
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  PATTERN "*.sh" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                             WORLD_READ WORLD_EXECUTE)

if(BUILD_TESTING)
  # Debian's interpreter: it sees the Debian modules meshio, matplotlib, vtk and gmsh.
  foreach(name import_gmsh render solve_gmsh solve_problem problem_convergence examples install deps)
    add_test(NAME python_${name}
      COMMAND /usr/bin/python3 -m unittest -v test_${name}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/python)
    set_tests_properties(python_${name} PROPERTIES
      ENVIRONMENT "FEM_DIFFUSION_EXE=$<TARGET_FILE:fem_diffusion>;FEM_BUILD_DIR=${PROJECT_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")
  endforeach()
endif()
