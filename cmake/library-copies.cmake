# kwv_copy_libraries(SUFFIX OPTIONS LIBRARY...): a copy of each static LIBRARY named LIBRARY<SUFFIX>,
# built from the same sources with the same includes and definitions, and OPTIONS (a list) added to
# its compile options; a copy links the copies of the listed libraries it links, the rest as they
# are. For a program that needs the project's code built otherwise than the tools and tests that
# share it: the patch program built for size, fuzz targets without comparison tracing.
function(kwv_copy_libraries suffix options)
  list(JOIN ARGN "|" copied_pattern)
  foreach(library ${ARGN})
    get_target_property(sources ${library} SOURCES)
    get_target_property(folder ${library} SOURCE_DIR)
    list(TRANSFORM sources PREPEND ${folder}/)
    add_library(${library}${suffix} STATIC ${sources})
    foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
      get_target_property(values ${library} ${property})
      if(values)
        set_property(TARGET ${library}${suffix} APPEND PROPERTY ${property} ${values})
      endif()
    endforeach()
    # After the library's own options: the last -O a compiler is given is the one it takes.
    target_compile_options(${library}${suffix} PRIVATE ${options})
    get_target_property(includes ${library} INTERFACE_INCLUDE_DIRECTORIES)
    if(includes)
      target_include_directories(${library}${suffix} PUBLIC ${includes})
    endif()
    get_target_property(links ${library} LINK_LIBRARIES)
    if(links)
      list(TRANSFORM links REPLACE "^(${copied_pattern})$" "\\1${suffix}")
      target_link_libraries(${library}${suffix} PUBLIC ${links})
    endif()
  endforeach()
endfunction()
