# The program version: the project's VERSION and the git commit the tree was configured from
# ("unknown" for a tree without git, such as a source tarball). Programs print it with --version.
find_package(Git QUIET)
set(ORVALIS_GIT_COMMIT "unknown")
if(GIT_FOUND)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} rev-parse --short=12 HEAD
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE _commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc)
  if(_rc EQUAL 0 AND _commit)
    set(ORVALIS_GIT_COMMIT ${_commit})
    # Configure again after a commit or checkout, so that the commit printed is the one built.
    execute_process(
      COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-path logs/HEAD
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE _reflog OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_reflog AND EXISTS ${_reflog})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_reflog})
    endif()
  endif()
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/Version.h.in
               ${PROJECT_BINARY_DIR}/generated/orvalis/Version.h @ONLY)
add_library(orv_version INTERFACE)
target_include_directories(orv_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
