# Writes a C++ source that holds files as byte arrays, behind one function that answers
# them as a FileTable. Run as a script:
#   cmake -DOUTPUT=<file.cpp> -DFUNCTION=<name> -DENTRIES=<key=path|...> -P embed_files.cmake
# A file that is missing stops the build with its name.
cmake_minimum_required(VERSION 3.25)

set(arrays "")
set(rows "")
set(index 0)
string(REPLACE "|" ";" entries "${ENTRIES}")
foreach(entry IN LISTS entries)
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} key)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${entry}" ${from} -1 path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "embedded file missing: ${path} (for ${key})")
  endif()
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # A trailing zero keeps an empty file's array legal; the row's size leaves it out.
  string(APPEND arrays "const unsigned char file_${index}[] = {${bytes}0x00};\n")
  string(APPEND rows "      {\"${key}\", {reinterpret_cast<const char*>(file_${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(content "// Written by the build (embed_files.cmake); do not edit.
#include \"page_files.h\"

namespace vostal::shell {

namespace {
${arrays}}  // namespace

FileTable ${FUNCTION}() {
  static const EmbeddedFile files[] = {
${rows}  };
  return files;
}

}  // namespace vostal::shell
")

# Leave an unchanged output alone, so that nothing rebuilds for nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
