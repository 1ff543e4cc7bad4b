// The folder picker's words. The buttons take GNOME's own words for them, so that the dialog
// reads like every other file chooser of the desktop.
#include "setup/folder_pick.h"

#include <array>

#include "lib/config.h"

namespace vostal {

namespace {

// Holds one language's texts: its code, a title for each kind of pick and the two button labels.
struct PickRow {
  std::string_view lang;
  std::string_view sync_folder;
  std::string_view folder_pair;
  std::string_view new_place;
  std::string_view cancel;
  std::string_view select;
};

// The first row must stay English, because row_of falls back to the front row.
constexpr std::array kPickTexts{
    PickRow{"en", "Choose the vostal folder", "Choose a folder to sync", "Choose where the vostal folder goes",
            "_Cancel", "_Select"},
    PickRow{"ko", "vostal 폴더 선택", "동기화할 폴더 선택", "vostal 폴더를 옮길 위치 선택", "취소(_C)", "선택(_S)"},
    PickRow{"es", "Elige la carpeta vostal", "Elige una carpeta para sincronizar",
            "Elige adónde mover la carpeta vostal", "_Cancelar", "_Seleccionar"},
};

// Looks for an exact code match, so "en-US", "EN" or an empty code all get the front row.
const PickRow& row_of(std::string_view lang) {
  for (const PickRow& row : kPickTexts) {
    if (row.lang == lang) return row;
  }
  return kPickTexts.front();
}

// The last return is reached only for a value outside the three listed kinds.
std::string_view title_of(const PickRow& row, FolderPickFor what) {
  switch (what) {
    case FolderPickFor::SyncFolder:
      return row.sync_folder;
    case FolderPickFor::FolderPair:
      return row.folder_pair;
    case FolderPickFor::NewPlace:
      return row.new_place;
  }
  return row.sync_folder;
}

}  // namespace

FolderPickTexts folder_pick_texts(FolderPickFor what, std::string_view lang) {
  const PickRow& row = row_of(lang);
  // The views point into the constexpr table of literals, so they stay valid for the whole run.
  return {title_of(row, what), row.cancel, row.select};
}

// No language is answered when reading the settings fails; otherwise the value then held in
// app.shared.lang is returned.
std::optional<std::string> configured_language(App& app) {
  if (!read_settings(app)) return std::nullopt;
  return app.shared.lang.get();
}

}  // namespace vostal
