# Source lists are written out, so a renamed or new file fails the configure step instead of
# silently changing library or dropping out of the build.
#
# dorovuzeze_library(<target> [INTERFACE] [CORE]
#                    [COMPONENTS <stems>]   each stem is <stem>.hpp with <stem>.cpp beside it
#                    [HEADERS <stems>]      <stem>.hpp alone
#                    [SOURCES <files>]      other files, relative to the current folder
#                    [DEPENDS <targets>] [PRIVATE <targets>])
# CORE records the sources in the global property DOROVUZEZE_CORE_SOURCES, which the fuzz
# drivers compile again with their instrumentation.
#
# dorovuzeze_check_listed([FOLDERS <folders>] [ALSO <files>]) fails when a .hpp or .cpp in one of
# the folders (default: the current one) is in no library's list; ALSO names files that other
# targets of the folder use (a program's main.cpp).

function(dorovuzeze_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "INTERFACE;CORE" "" "COMPONENTS;HEADERS;SOURCES;DEPENDS;PRIVATE")
  set(files)
  foreach(stem IN LISTS arg_COMPONENTS)
    list(APPEND files ${stem}.hpp ${stem}.cpp)
  endforeach()
  foreach(stem IN LISTS arg_HEADERS)
    list(APPEND files ${stem}.hpp)
  endforeach()
  list(APPEND files ${arg_SOURCES})
  list(TRANSFORM files PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  foreach(file IN LISTS files)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${target} lists ${file}, which does not exist.")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY DOROVUZEZE_LISTED_SOURCES ${files})
  if(arg_INTERFACE)
    add_library(${target} INTERFACE ${files})
    target_link_libraries(${target} INTERFACE ${arg_DEPENDS})
    return()
  endif()
  add_library(${target} STATIC ${files})
  target_link_libraries(${target} PUBLIC ${arg_DEPENDS} PRIVATE ${arg_PRIVATE})
  if(arg_CORE)
    list(FILTER files INCLUDE REGEX "\\.cpp$")
    set_property(GLOBAL APPEND PROPERTY DOROVUZEZE_CORE_SOURCES ${files})
  endif()
endfunction()

function(dorovuzeze_check_listed)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "FOLDERS;ALSO")
  if(NOT arg_FOLDERS)
    set(arg_FOLDERS .)
  endif()
  get_property(listed GLOBAL PROPERTY DOROVUZEZE_LISTED_SOURCES)
  foreach(file IN LISTS arg_ALSO)
    list(APPEND listed ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  foreach(folder IN LISTS arg_FOLDERS)
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR}/${folder} ABSOLUTE)
    file(GLOB present CONFIGURE_DEPENDS ${folder}/*.hpp ${folder}/*.cpp)
    foreach(file IN LISTS present)
      if(NOT file IN_LIST listed)
        message(FATAL_ERROR "${file} is in no library's source list.")
      endif()
    endforeach()
  endforeach()
endfunction()
