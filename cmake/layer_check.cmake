# The include check of the layer order: every #include "folder/..." in a library folder names a
# folder of the same layer or a lower one. Run as a script:
#   cmake -DKBX_SOURCE_DIR=<tree> -P cmake/layer_check.cmake
# It prints every include that runs up and fails when it finds one.
#
# The order, lowest first; folders of one entry (joined by '+') form one layer and may include
# one another.
# launchers stand apart (they include only themselves); testbed, tests and bench may include
# anything and are not checked.
cmake_minimum_required(VERSION 3.25)

set(KBX_LAYERS
  "oslib"
  "vox"
  "asf+sqltypes"
  "servermem+belib"
  "kbx+rastro")
set(KBX_APART launchers)

if(NOT KBX_SOURCE_DIR)
  message(FATAL_ERROR "layer_check: KBX_SOURCE_DIR not set")
endif()

set(rank 0)
set(all_folders)
foreach(layer ${KBX_LAYERS})
  string(REPLACE "+" ";" members ${layer})
  foreach(folder ${members})
    set(rank_${folder} ${rank})
    list(APPEND all_folders ${folder})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()
list(APPEND all_folders ${KBX_APART})
list(JOIN all_folders "|" alternatives)

set(faults 0)
foreach(folder ${all_folders})
  file(GLOB_RECURSE sources ${KBX_SOURCE_DIR}/${folder}/*.h ${KBX_SOURCE_DIR}/${folder}/*.cpp
       ${KBX_SOURCE_DIR}/${folder}/*.c)
  foreach(source ${sources})
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${alternatives})/")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z0-9_]+)/.*$" "\\1" target "${line}")
      if(target STREQUAL folder)
        continue()
      endif()
      set(up FALSE)
      if(folder IN_LIST KBX_APART OR target IN_LIST KBX_APART)
        set(up TRUE)
      elseif(rank_${target} GREATER rank_${folder})
        set(up TRUE)
      endif()
      if(up)
        file(RELATIVE_PATH shown ${KBX_SOURCE_DIR} ${source})
        message("layer_check: ${shown} (${folder}) includes ${target}: ${line}")
        math(EXPR faults "${faults} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "layer_check: ${faults} include(s) run up the layer order")
endif()
