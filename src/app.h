#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_state.h"

namespace tillora {

struct Options {
    bool headless = false;
    std::optional<int> port;
    std::vector<std::string> argv;  // as started, for a restart
};

// Parses the command line; an error text for options it does not know.
Result<Options> parse_options(int argc, char** argv);

// $XDG_DATA_HOME (or ~/.local/share) joined with the application identifier.
Result<std::filesystem::path> data_directory();

// The setup step: data directory, database, migrations, device row, product codes, token,
// HTTP client. Answers the shared state; nothing is started. The refresh token is looked for in
// `credentials` (the Secret Service unless a test hands in its own) and the fallback file.
Result<std::unique_ptr<AppState>> setup(
    const std::filesystem::path& data_dir,
    std::shared_ptr<google::CredentialStore> credentials = google::secret_service_entry());

// Fills the kept day figures of an upgraded or restored store a short transaction at a time, so
// the counter serves meanwhile; the reports read the lines until the fill is done. Then rolls up
// the closed months that are not, or are stale, the same way. Returns when it is done (true), has
// failed (logged) or the program stops.
bool fill_kept_figures(AppState& app);
// Fills them, then rolls up the closed months again every so often, or at once when woken, until
// the program stops; a round that failed is tried again at the next.
void keep_kept_figures(AppState& app);

// The run step: setup, the server, the window and the sync loop; answers the exit status.
int run(const Options& options);

}  // namespace tillora
