# Windows programs that show message boxes carry the application manifest: without common controls
# v6 the task dialog does not exist, and without per-monitor DPI awareness v2 Windows stretches
# their windows as bitmaps. Each such program goes through merrowin_win32_program(), which links
# the manifest and checks the linked program for it (the build fails, and the program is removed,
# when it is missing). A program that links the message boxes (a target marked
# MERROWIN_SHOWS_MESSAGE_BOXES, directly or through its libraries) without going through it fails
# the configure.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(merrowin_win32_program target)
  target_link_libraries(${target} PRIVATE merrowin_win32_manifest)
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/check_pe_manifest.py
                             $<TARGET_FILE:${target}>
                     VERBATIM)
  set_property(TARGET ${target} PROPERTY MERROWIN_WIN32_PROGRAM TRUE)
endfunction()

# The targets `target` links, directly or through other targets, itself included.
function(_merrowin_link_closure target out)
  set(seen "")
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending item)
    if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
      set(item "${CMAKE_MATCH_1}")
    endif()
    if(NOT TARGET "${item}" OR "${item}" IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${item}")
    get_target_property(imported "${item}" IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type "${item}" TYPE)
    set(properties INTERFACE_LINK_LIBRARIES)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND properties LINK_LIBRARIES)
    endif()
    foreach(property ${properties})
      get_target_property(libraries "${item}" ${property})
      if(libraries)
        list(APPEND pending ${libraries})
      endif()
    endforeach()
  endwhile()
  set(${out} "${seen}" PARENT_SCOPE)
endfunction()

function(_merrowin_executables directory out)
  get_directory_property(targets DIRECTORY "${directory}" BUILDSYSTEM_TARGETS)
  set(found "")
  foreach(target ${targets})
    get_target_property(type "${target}" TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found "${target}")
    endif()
  endforeach()
  get_directory_property(subdirectories DIRECTORY "${directory}" SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    _merrowin_executables("${subdirectory}" below)
    list(APPEND found ${below})
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(_merrowin_check_win32_programs)
  _merrowin_executables("${PROJECT_SOURCE_DIR}" executables)
  foreach(executable ${executables})
    get_target_property(checked "${executable}" MERROWIN_WIN32_PROGRAM)
    if(checked)
      continue()
    endif()
    _merrowin_link_closure("${executable}" linked)
    foreach(library ${linked})
      get_target_property(boxes "${library}" MERROWIN_SHOWS_MESSAGE_BOXES)
      if(boxes)
        message(FATAL_ERROR "${executable} links ${library}, which shows message boxes: build it with "
                            "merrowin_win32_program(${executable}) so that it carries the application manifest")
      endif()
    endforeach()
  endforeach()
endfunction()

cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL _merrowin_check_win32_programs)
