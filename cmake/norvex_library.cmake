# The libraries of the tree and the layers between them.
#
# Each library folder declares its library in its own CMakeLists.txt:
#   norvex_library(NAME [CORE] [INTERFACE] [DEPS lib...] [LINKS lib...])
# DEPS are the libraries of this tree whose headers the folder may include; LINKS are outside
# libraries (curl, SQLite, Win32 ...). A CORE folder includes only the standard library: no
# system header and no branch on the operating system, except in its *_posix.cpp and *_win.cpp
# files, one platform's side of an interface declared beside them. Those files are built only on
# their platform.
#
# A folder that is not a library (the programs, the tools) declares what it may include with
#   norvex_layer_folder(FOLDER [DEPS lib...] [FOLDERS folder...])
# FOLDERS are folders it may include besides those of its DEPS: the composition root's and the
# tools' platform implementations, whichever platform is being built.
#
# Every library waits for the layer check (cmake/check_layers.cmake), which fails the build on an
# include of a folder that is neither the file's own nor one of its DEPS, taken transitively.

function(norvex_record_layer name folder core deps)
  set_property(GLOBAL APPEND PROPERTY NORVEX_LAYERS ${name})
  set_property(GLOBAL PROPERTY NORVEX_LAYER_FOLDER_${name} ${folder})
  set_property(GLOBAL PROPERTY NORVEX_LAYER_CORE_${name} ${core})
  set_property(GLOBAL PROPERTY NORVEX_LAYER_DEPS_${name} ${deps})
endfunction()

function(norvex_library name)
  cmake_parse_arguments(arg "CORE;INTERFACE" "" "DEPS;LINKS" ${ARGN})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(arg_INTERFACE)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE norvex_options ${arg_DEPS} ${arg_LINKS})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NORVEX_WIN32)
      list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
    else()
      list(FILTER sources EXCLUDE REGEX "_win\\.cpp$")
    endif()
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC norvex_options ${arg_DEPS} ${arg_LINKS})
    add_dependencies(${name} norvex_layers)
  endif()
  set(core OFF)
  if(arg_CORE)
    set(core ON)
  endif()
  norvex_record_layer(${name} ${folder} ${core} "${arg_DEPS}")
endfunction()

function(norvex_layer_folder folder)
  cmake_parse_arguments(arg "" "" "DEPS;FOLDERS" ${ARGN})
  string(MAKE_C_IDENTIFIER "folder_${folder}" name)
  norvex_record_layer(${name} ${folder} OFF "${arg_DEPS}")
  set_property(GLOBAL PROPERTY NORVEX_LAYER_FOLDERS_${name} ${arg_FOLDERS})
endfunction()

# Writes the layer table (one line per folder: folder, core, the folders it may include) and the
# check that every library waits for. Called once, after every folder has declared itself.
function(norvex_check_layers)
  get_property(layers GLOBAL PROPERTY NORVEX_LAYERS)
  set(table "")
  set(checked_files "")
  foreach(layer ${layers})
    # The folders of the layer's DEPS, transitively.
    set(allowed "")
    set(pending ${layer})
    set(seen "")
    while(pending)
      list(POP_FRONT pending current)
      if(current IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${current})
      get_property(current_folder GLOBAL PROPERTY NORVEX_LAYER_FOLDER_${current})
      if(current_folder)
        list(APPEND allowed ${current_folder})
        get_property(current_deps GLOBAL PROPERTY NORVEX_LAYER_DEPS_${current})
        list(APPEND pending ${current_deps})
      endif()
    endwhile()
    get_property(folder GLOBAL PROPERTY NORVEX_LAYER_FOLDER_${layer})
    get_property(core GLOBAL PROPERTY NORVEX_LAYER_CORE_${layer})
    get_property(extra_folders GLOBAL PROPERTY NORVEX_LAYER_FOLDERS_${layer})
    list(APPEND allowed ${extra_folders})
    list(REMOVE_DUPLICATES allowed)
    list(JOIN allowed "," allowed_text)
    string(APPEND table "${folder}|${core}|${allowed_text}\n")
    file(GLOB files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp
      ${CMAKE_SOURCE_DIR}/${folder}/*.h)
    list(APPEND checked_files ${files})
  endforeach()
  set(table_file ${CMAKE_BINARY_DIR}/layers.txt)
  file(WRITE ${table_file} "${table}")
  set(stamp ${CMAKE_BINARY_DIR}/layers.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DTABLE=${table_file} -DSTAMP=${stamp}
      -P ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
    DEPENDS ${checked_files} ${table_file} ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
    COMMENT "Checking the includes against the layers" VERBATIM)
  add_custom_target(norvex_layers_checked DEPENDS ${stamp})
  add_dependencies(norvex_layers norvex_layers_checked)
endfunction()
