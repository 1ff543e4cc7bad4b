// The files built into the program (the page, its policy, the icons) and how a request
// of the page's scheme finds the one it gets.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vostal::shell {

// One file as the build embedded it: its key ("/index.html") and its bytes.
struct EmbeddedFile {
  std::string_view path;
  std::string_view bytes;
};

using FileTable = std::span<const EmbeddedFile>;

// The file under exactly this key, or nullptr.
const EmbeddedFile* find_file(FileTable files, std::string_view path);

// Percent escapes decoded; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The file that answers a request for `request_path`: one trailing "/" dropped and escapes decoded,
// then the path, the path + ".html" and the path + "/index.html" are tried before "/index.html".
// nullptr only when the table has no "/index.html" either.
const EmbeddedFile* answer_page_path(FileTable files, std::string_view request_path);

// The content type by the file's extension: HTML, JavaScript, CSS, PNG, SVG, else plain bytes.
std::string_view content_type_of(std::string_view path);

bool is_html(std::string_view path);

}  // namespace vostal::shell
