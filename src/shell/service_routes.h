#pragma once

#include <functional>

#include <httplib.h>

#include "updater.h"

namespace tillora::shell {

// The shell services the page may call beside the commands: the process restart and the updater.
void add_service_routes(httplib::Server& http, Updater& updater, std::function<void()> restart);

}  // namespace tillora::shell
