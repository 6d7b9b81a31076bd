# Build helpers shared by every folder.

# kbx_support_library(name): a static library from every .cpp, .c and .S in the calling folder.
# An empty folder gives an interface library, so that dependants link it either way.
function(kbx_support_library name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c
       ${CMAKE_CURRENT_SOURCE_DIR}/*.S)
  if(srcs)
    add_library(${name} STATIC ${srcs})
  else()
    add_library(${name} INTERFACE)
  endif()
endfunction()

# kbx_support_group(libs...): the support libraries call one another in both directions, so
# they are linked as one group (KBX_SUPPORT_GROUP); a folder with no sources yet adds nothing.
function(kbx_support_group)
  set(members)
  foreach(lib ${ARGN})
    get_target_property(type ${lib} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND members ${lib})
    endif()
  endforeach()
  list(JOIN members "," joined)
  set(KBX_SUPPORT_GROUP "$<LINK_GROUP:RESCAN,${joined}>" CACHE INTERNAL "")
endfunction()
# The library's string table (registry key and value names): a resource of keelbox.dll,
# rastro.exe and every test program, since the registry functions load their names from it.
set(KBX_STRING_TABLE_RC ${PROJECT_SOURCE_DIR}/asf/cvlsreg.rc CACHE INTERNAL "")
set(KBX_WIN32_LIBS ws2_32 wsock32 advapi32 user32 winmm netapi32 CACHE INTERNAL "")

# kbx_def_file(out header fragments...): a module-definition file from export fragments.
# A fragment holds lines "decorated-name = internal-symbol"; comments start with ';'.
function(kbx_def_file out header)
  set(text "${header}\nEXPORTS\n")
  foreach(f ${ARGN})
    file(READ ${f} body)
    string(APPEND text "${body}\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${f})
  endforeach()
  # Written verbatim (decorated names hold '@'), and only when it changed, so that an
  # unchanged list does not relink.
  file(WRITE ${out}.new "${text}")
  file(COPY_FILE ${out}.new ${out} ONLY_IF_DIFFERENT)
endfunction()

# Export fragments: <folder>/*.both.exports go to keelbox.dll and rastro.exe,
# <folder>/*.keelbox.exports to keelbox.dll only, rastro/*.rastro.exports to rastro.exe only.
function(kbx_export_fragments out kind)
  set(found)
  foreach(dir oslib servermem asf vox sqltypes belib kbx rastro)
    file(GLOB f CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.${kind}.exports)
    list(APPEND found ${f})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# kbx_wine_test(name SOURCES ... [LIBS ...] [RESOURCE_LOCK ...] [TIMEOUT s] [NO_STRING_TABLE]):
# one test program, run by ctest under Wine in the build's prefix. NO_STRING_TABLE leaves the
# library's string table out, for programs that test a string table of their own.
function(kbx_wine_test name)
  cmake_parse_arguments(T "NO_STRING_TABLE" "TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK;DEPENDS" ${ARGN})
  if(T_NO_STRING_TABLE)
    add_executable(${name} ${T_SOURCES})
  else()
    add_executable(${name} ${T_SOURCES} ${KBX_STRING_TABLE_RC})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest ${KBX_SUPPORT_GROUP} ${KBX_WIN32_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # A test program that crashes under Wine may still end with exit code 0: the crash report
  # of the test process itself fails the test.
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "KBX_BUILD_DIR=${CMAKE_BINARY_DIR};KBX_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    FAIL_REGULAR_EXPRESSION "wine: Unhandled [a-z ]+ at address [0-9A-F]+ \\(thread [0-9a-f]+\\), starting debugger")
  if(T_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
endfunction()
