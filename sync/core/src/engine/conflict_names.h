// Names for the second copy of a file edited on both sides: "report (from Office PC, Mar 5).pdf",
// then "report (from Office PC, Mar 5 2).pdf", at most 250 bytes per name.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ground/error.h"

namespace vostal {

// Candidates tried before a kept copy gives up.
inline constexpr int copy_name_tries = 999;
// Longest file name of a kept copy, in bytes.
inline constexpr std::size_t copy_name_limit = 250;

// The words in parentheses: the device (cleaned for a file name, trimmed) and the date,
// in the folder's language ("ko", "es", anything else English).
std::string copy_label(std::string_view lang, std::string_view device, int month, int day);

// A relative path split for the copy's name: "docs/" + "archive.tar" + ".gz".
struct CopyNameParts {
  std::string folder;  // up to and including the last "/"; empty at the top
  std::string stem;
  std::string extension;  // from the last "." of the file name; empty without one or for ".name"
};
CopyNameParts split_copy_name(std::string_view path);

// The n-th candidate (n from 1): the stem cut at a character boundary so the name fits.
std::string copy_candidate(const CopyNameParts& parts, std::string_view label, int n);

// Whether something already holds a candidate path (the disk, the drive listing, the base).
using NameTaken = std::function<Result<bool>(const std::string& path)>;

// The first candidate nobody holds; none when all are taken. Errors of `taken` end the search.
Result<std::optional<std::string>> free_copy_path(std::string_view path, std::string_view label,
                                                  const NameTaken& taken);

// The error that ends the turn when no candidate is free.
SyncError no_free_copy_name(std::string_view path);

}  // namespace vostal
