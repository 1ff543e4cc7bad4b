# The layer map: every #include "..." of the sync library and the desktop application points to
# its own folder or to a layer below it. Run by the build (cmake -DSOURCE_DIR=... -DSTAMP=... -P);
# a wrong include fails the build with one line per include.
#
#   ground (error type, smallest text helpers) <- platform <- lib <- api, scan <- auth <- engine
#   <- ondemand <- run <- app/src <- app/shell
#
# api and scan share a rank: neither includes the other.

cmake_minimum_required(VERSION 3.25)

set(vostal_layers ground platform lib api scan auth engine ondemand run)
set(vostal_layer_rank_ground 0)
set(vostal_layer_rank_platform 1)
set(vostal_layer_rank_lib 2)
set(vostal_layer_rank_api 3)
set(vostal_layer_rank_scan 3)
set(vostal_layer_rank_auth 4)
set(vostal_layer_rank_engine 5)
set(vostal_layer_rank_ondemand 6)
set(vostal_layer_rank_run 7)

set(sync_src "${SOURCE_DIR}/sync/core/src")
set(app_src "${SOURCE_DIR}/app/src")
set(shell_src "${SOURCE_DIR}/app/shell")
set(problems "")

# The quoted includes of a file, as a list of the quoted texts.
function(quoted_includes file out)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The sync library: a file in folder F may include F and the folders ranked below F, named by folder.
file(GLOB_RECURSE sync_files "${sync_src}/*.h" "${sync_src}/*.cpp")
foreach(file IN LISTS sync_files)
  file(RELATIVE_PATH rel "${sync_src}" "${file}")
  string(REGEX REPLACE "/.*$" "" own "${rel}")
  if(NOT own IN_LIST vostal_layers)
    list(APPEND problems "sync/core/src/${rel}: the folder '${own}' has no place in the layer map (cmake/check_layers.cmake)")
    continue()
  endif()
  quoted_includes("${file}" names)
  foreach(name IN LISTS names)
    string(REGEX REPLACE "/.*$" "" target "${name}")
    if(NOT name MATCHES "/" OR NOT target IN_LIST vostal_layers)
      list(APPEND problems "sync/core/src/${rel}: includes \"${name}\", which is no header of the sync library's layers")
    elseif(NOT target STREQUAL own AND NOT vostal_layer_rank_${target} LESS vostal_layer_rank_${own})
      list(APPEND problems "sync/core/src/${rel}: ${own} includes \"${name}\", but ${target} is not below ${own}")
    endif()
  endforeach()
endforeach()

# The desktop application's logic may use the whole sync library but never the shell above it.
file(GLOB_RECURSE app_files "${app_src}/*.h" "${app_src}/*.cpp")
foreach(file IN LISTS app_files)
  file(RELATIVE_PATH rel "${app_src}" "${file}")
  get_filename_component(dir "${file}" DIRECTORY)
  quoted_includes("${file}" names)
  foreach(name IN LISTS names)
    if(EXISTS "${dir}/${name}" OR EXISTS "${app_src}/${name}" OR EXISTS "${sync_src}/${name}")
      continue()
    endif()
    if(EXISTS "${shell_src}/${name}")
      list(APPEND problems "app/src/${rel}: includes \"${name}\" of app/shell, which lies above app/src")
    endif()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Includes that break the layer map:\n  ${text}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
