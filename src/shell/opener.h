#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

#include "../error.h"

namespace tillora::shell {

// Opens an http, https, mailto or tel address with the program named by BROWSER, else with the
// system's default handler.
Result<void> open_url(const std::string& url);

// Starts a program without a shell; answers its process id.
Result<pid_t> spawn(const std::vector<std::string>& argv);

}  // namespace tillora::shell
