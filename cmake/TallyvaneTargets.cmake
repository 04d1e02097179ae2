# The build's own rules for our targets: one warnings set, and one include root
# per module so that a module sees only the headers of the modules it links.

option(TALLYVANE_WERROR "Treat compiler warnings in our own code as errors" OFF)

set(TALLYVANE_WARNINGS -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast)

function(tallyvane_warnings target)
  target_compile_options(${target} PRIVATE ${TALLYVANE_WARNINGS})
  if(TALLYVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# build/include/<module>/<module> is a link to the module's folder, so
# '#include "<module>/X.h"' resolves only for targets that link the module.
function(tallyvane_include_root target module)
  set(root ${CMAKE_BINARY_DIR}/include/${module})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${module})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${module} ${root}/${module} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# A module library: its sources, its include root, the modules it may use.
function(tallyvane_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LINKS" ${ARGN})
  add_library(tallyvane_${name} STATIC ${M_SOURCES})
  tallyvane_include_root(tallyvane_${name} ${name})
  target_link_libraries(tallyvane_${name} PUBLIC ${M_LINKS})
  tallyvane_warnings(tallyvane_${name})
endfunction()
