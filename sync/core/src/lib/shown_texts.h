// The sync side's English progress notes and reasons that the application's page shows in the
// user's language: one table, which the build also writes as JSON for the page's tests. A text
// changed here is a text the page no longer recognises until its own table follows.
#pragma once

#include <array>
#include <string_view>

namespace vostal::shown {

// Progress notes of a pass; the two starts are followed by a path.
inline constexpr std::string_view looking = "Looking for changes";
inline constexpr std::string_view fetching = "Fetching ";
inline constexpr std::string_view sending = "Sending ";

// Why a path is not synced.
inline constexpr std::string_view bad_name = "This name can't be used in vostal.";
inline constexpr std::string_view cant_use_here = "This name can't be used on this computer.";
inline constexpr std::string_view folder_unopened = "This folder can't be opened.";
inline constexpr std::string_view file_unreadable = "This file can't be read.";
// The two about capitals name the other entry in parentheses between their start and their end.
inline constexpr std::string_view file_caps = "A file here has the same name in other capitals";
inline constexpr std::string_view folder_caps = "A folder here has the same name in other capitals";
inline constexpr std::string_view caps_end = ". This computer can't hold both.";

enum class Kind { Note, NoteStart, Reason, ReasonStart };

struct Entry {
  Kind kind;
  std::string_view text;
};

inline constexpr std::array<Entry, 9> table{{
    {Kind::Note, looking},
    {Kind::NoteStart, fetching},
    {Kind::NoteStart, sending},
    {Kind::Reason, bad_name},
    {Kind::Reason, cant_use_here},
    {Kind::Reason, folder_unopened},
    {Kind::Reason, file_unreadable},
    {Kind::ReasonStart, file_caps},
    {Kind::ReasonStart, folder_caps},
}};

}  // namespace vostal::shown
