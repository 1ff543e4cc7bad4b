// Starting and stopping the fake service's HTTP server.
#pragma once

#include <expected>
#include <string>

#include "fake_drive/service_state.h"

namespace vostal::fake {

std::expected<void, std::string> start_server(FakeDrive::State& state);
void stop_server(FakeDrive::State& state);

}  // namespace vostal::fake
