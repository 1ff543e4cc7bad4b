# The text catalog: ui/texts/<language>.json, one object of key and text per language, is the one
# home of every word the tray, the notifications and the page show. This writes it out twice at
# configure time: as a C++ table for the application's `tr`, and as the page's module catalog.js.
# The configure step runs again whenever one of the files changes; a language that lacks a key,
# or holds one more, stops it.

# vostal_text_catalog(<texts dir> <C++ output> <JavaScript output> <language>...)
function(vostal_text_catalog texts_dir cpp_output js_output)
  set(languages ${ARGN})
  list(GET languages 0 first)
  set(files "")
  foreach(lang IN LISTS languages)
    list(APPEND files "${texts_dir}/${lang}.json")
    file(READ "${texts_dir}/${lang}.json" json_${lang})
    string(JSON type ERROR_VARIABLE problem TYPE "${json_${lang}}")
    if(problem OR NOT type STREQUAL "OBJECT")
      message(FATAL_ERROR "${texts_dir}/${lang}.json is no JSON object: ${problem}")
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files})

  string(JSON count LENGTH "${json_${first}}")
  foreach(lang IN LISTS languages)
    string(JSON lang_count LENGTH "${json_${lang}}")
    if(NOT lang_count EQUAL count)
      message(FATAL_ERROR "${lang}.json holds ${lang_count} texts, ${first}.json ${count}")
    endif()
  endforeach()

  # Members come ordered by key, so the languages are compared key by key; the order within the files is
  # the page's business.
  set(rows "")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON key MEMBER "${json_${first}}" ${i})
    if(NOT key MATCHES "^[a-z][a-z0-9_]*$")
      message(FATAL_ERROR "${first}.json: \"${key}\" is no text key")
    endif()
    set(row "    {\"${key}\"")
    foreach(lang IN LISTS languages)
      string(JSON lang_key MEMBER "${json_${lang}}" ${i})
      if(NOT lang_key STREQUAL key)
        message(FATAL_ERROR "${lang}.json and ${first}.json differ in their keys near \"${key}\"")
      endif()
      string(JSON text GET "${json_${lang}}" "${key}")
      if(text STREQUAL "" OR text MATCHES "\\)t\"")
        message(FATAL_ERROR "${lang}.json: the text of \"${key}\" is empty or cannot be embedded")
      endif()
      string(APPEND row ", R\"t(${text})t\"")
    endforeach()
    string(APPEND rows "${row}},\n")
  endforeach()

  set(cpp "// Written by the build from ui/texts/*.json (cmake/text_catalog.cmake); edit those.\n")
  string(APPEND cpp "#include \"text_catalog.h\"\n\n#include <array>\n\nnamespace vostal {\n\n")
  string(APPEND cpp "namespace {\n\nconstexpr std::array<CatalogText, ${count}> catalog{{\n${rows}}};\n\n")
  string(APPEND cpp "}  // namespace\n\nstd::span<const CatalogText> text_catalog() { return catalog; }\n\n")
  string(APPEND cpp "}  // namespace vostal\n")

  set(js "// Written by the build from ui/texts/*.json (cmake/text_catalog.cmake); edit those.\n")
  string(APPEND js "export default {\n")
  foreach(lang IN LISTS languages)
    string(STRIP "${json_${lang}}" body)
    string(APPEND js "\"${lang}\": ${body},\n")
  endforeach()
  string(APPEND js "};\n")

  # Written only when changed, so a configure step does not rebuild what uses them.
  file(WRITE "${cpp_output}.new" "${cpp}")
  configure_file("${cpp_output}.new" "${cpp_output}" COPYONLY)
  file(WRITE "${js_output}.new" "${js}")
  configure_file("${js_output}.new" "${js_output}" COPYONLY)
endfunction()
