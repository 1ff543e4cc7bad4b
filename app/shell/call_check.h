// The check every command call from the page passes before anything runs: which page, in
// which window, with which key, asked for which command.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vostal::shell {

// The address every file of the application's own page has.
inline constexpr std::string_view app_page_origin = "vostal://app/";
// The label of the one window whose page may call commands.
inline constexpr std::string_view main_window_label = "main";

// What the bridge knows about one call.
struct PageCall {
  std::string_view command;
  std::string_view window_label;  // the window of the view the call came from
  std::string_view page_uri;      // the address of the page loaded in that view
  std::string_view key;           // the key the call carried, empty when it carried none
};

enum class CallVerdict { Allowed, Refused, NotFound };

// Allowed: an application command, called by the application's own page in the main window
// with the process's command key. Refused: any call from elsewhere or without the key, and the
// shell's own facilities, which the page never reaches. NotFound: any other name.
CallVerdict check_call(const PageCall& call, std::string_view command_key,
                       const std::function<bool(std::string_view)>& is_app_command);

// "command <name> refused" or "command <name> not found"; empty for an allowed call.
std::string verdict_text(CallVerdict verdict, std::string_view command);

}  // namespace vostal::shell
