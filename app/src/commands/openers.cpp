// The sync folder and the service's pages, through the application's URL opener.
#include "commands/openers.h"

#include <filesystem>
#include <system_error>

#include "app.h"
#include "build_settings.h"
#include "platform/served_folders.h"
#include "startup.h"

namespace vostal {

FolderOpening open_sync_folder(App& app) {
  std::optional<std::filesystem::path> root = sync_folder_path(app);
  if (!root) return FolderOpening::NotSetUp;
  std::error_code ec;
  // Looked at underneath while this process serves the folder's mount.
  if (root->empty() || !std::filesystem::is_directory(past_own_mounts(*root), ec)) return FolderOpening::NotAFolder;
  if (app.ports.urls) app.ports.urls->open_url(root->native());
  return FolderOpening::Opened;
}

std::string web_page(std::string_view path) {
  std::string_view base = web_address();
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string address(base);
  address.append(path);
  return address;
}

void open_web_page(App& app, std::string_view path) {
  if (app.ports.urls) app.ports.urls->open_url(web_page(path));
}

}  // namespace vostal
