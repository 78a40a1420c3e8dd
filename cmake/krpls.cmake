# krpls_library(NAME DEPS...): one static library per folder, from every .cpp in it
# (subfolders included). A folder without sources yet is an interface library, so the
# layering can be declared before the code exists.
function(krpls_library name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # Program entry points and generators are built by their own rules.
  list(FILTER sources EXCLUDE REGEX "(_main|_gen)\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()
