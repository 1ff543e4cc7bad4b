# The layer map: every #include "..." of the sync library and the desktop application points to
# its own folder or to a layer below it (the application's own map is further down). Run by the build (cmake -DSOURCE_DIR=... -DSTAMP=... -P);
# a wrong include fails the build with one line per include.
#
#   ground (error type, smallest text helpers) <- platform <- cloud <- lib <- api, scan
#   <- auth <- engine <- ondemand <- run <- app/src <- app/shell
#
# api and scan share a rank: neither includes the other. cloud is the files-on-demand layer and
# its mount, built on platform.

cmake_minimum_required(VERSION 3.25)

set(vostal_layers ground platform cloud lib api scan auth engine ondemand run)
set(vostal_layer_rank_ground 0)
set(vostal_layer_rank_platform 1)
set(vostal_layer_rank_cloud 2)
set(vostal_layer_rank_lib 3)
set(vostal_layer_rank_api 4)
set(vostal_layer_rank_scan 4)
set(vostal_layer_rank_auth 5)
set(vostal_layer_rank_engine 6)
set(vostal_layer_rank_ondemand 7)
set(vostal_layer_rank_run 8)

# The layer a path inside sync/core/src (or a quoted include) lies in: its first folder.
function(sync_layer_of rel out)
  string(REGEX REPLACE "/.*$" "" layer "${rel}")
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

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
  sync_layer_of("${rel}" own)
  if(NOT own IN_LIST vostal_layers)
    list(APPEND problems "sync/core/src/${rel}: the folder '${own}' has no place in the layer map (cmake/check_layers.cmake)")
    continue()
  endif()
  quoted_includes("${file}" names)
  foreach(name IN LISTS names)
    sync_layer_of("${name}" target)
    if(NOT name MATCHES "/" OR NOT target IN_LIST vostal_layers)
      list(APPEND problems "sync/core/src/${rel}: includes \"${name}\", which is no header of the sync library's layers")
    elseif(NOT target STREQUAL own AND NOT vostal_layer_rank_${target} LESS vostal_layer_rank_${own})
      list(APPEND problems "sync/core/src/${rel}: ${own} includes \"${name}\", but ${target} is not below ${own}")
    endif()
  endforeach()
endforeach()

# The desktop application's logic may use the whole sync library but never the shell above it.
# Inside app/src the files at the top (the application handle, its ports and state, the worker,
# the status display and the small shared helpers) are the bottom, and each feature folder
# includes only its own folder and the ranks below it:
#
#   (top files) <- linux, tray <- pause, update <- settings, setup <- commands <- entry
#
# tray builds the menu; pause and update ask for it to be rebuilt; the commands call the
# settings and set-up steps; entry is what the shell calls into (the setup step, the menu's clicks).
set(app_layers linux tray pause update settings setup commands entry)
set(app_layer_rank_linux 1)
set(app_layer_rank_tray 1)
set(app_layer_rank_pause 2)
set(app_layer_rank_update 2)
set(app_layer_rank_settings 3)
set(app_layer_rank_setup 3)
set(app_layer_rank_commands 4)
set(app_layer_rank_entry 5)

# The app folder a path inside app/src lies in; "" for the files at the top.
function(app_folder_of rel out)
  if(rel MATCHES "/")
    string(REGEX REPLACE "/.*$" "" folder "${rel}")
  else()
    set(folder "")
  endif()
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE app_files "${app_src}/*.h" "${app_src}/*.cpp")
foreach(file IN LISTS app_files)
  file(RELATIVE_PATH rel "${app_src}" "${file}")
  app_folder_of("${rel}" own)
  if(own STREQUAL "")
    set(own_rank 0)
  elseif(own IN_LIST app_layers)
    set(own_rank ${app_layer_rank_${own}})
  else()
    list(APPEND problems "app/src/${rel}: the folder '${own}' has no place in the layer map (cmake/check_layers.cmake)")
    continue()
  endif()
  get_filename_component(dir "${file}" DIRECTORY)
  quoted_includes("${file}" names)
  foreach(name IN LISTS names)
    if(EXISTS "${app_src}/${name}")
      app_folder_of("${name}" target)
      if(target STREQUAL "" OR target STREQUAL own)
        continue()
      endif()
      if(NOT target IN_LIST app_layers)
        list(APPEND problems "app/src/${rel}: includes \"${name}\", whose folder has no place in the layer map")
      elseif(NOT app_layer_rank_${target} LESS own_rank)
        if(own STREQUAL "")
          list(APPEND problems "app/src/${rel}: a file at the top of app/src includes \"${name}\", but ${target} is above it")
        else()
          list(APPEND problems "app/src/${rel}: ${own} includes \"${name}\", but ${target} is not below ${own}")
        endif()
      endif()
      continue()
    endif()
    if(EXISTS "${dir}/${name}" OR EXISTS "${sync_src}/${name}")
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
