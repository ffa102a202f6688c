/*
 * Holds staged files in one process-wide map, keyed by normalized path and guarded by a mutex. An
 * entry leaves by being taken, by its folder being dropped or by the timer thread that stage_file
 * starts for it.
 */
#include "staged_files.h"

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "../waits.h"
#include "dialog_folders.h"

namespace tillora::caller {
namespace fs = std::filesystem;
namespace {

// The page asks for the file as soon as the command has answered.
const auto kUnfetched = wait_setting("TILLORA_STAGED_MS", std::chrono::minutes(1));

struct Staged {
    std::mutex mutex;
    std::map<fs::path, std::shared_ptr<const StagedFile>> files;
};

Staged& staged() {
    static Staged all;
    return all;
}

}  // namespace

void stage_file(const fs::path& path, std::shared_ptr<const StagedFile> file) {
    // The timer holds only a weak pointer, so it does not keep a file's source open after a
    // download has finished with it.
    const std::weak_ptr<const StagedFile> watched = file;
    {
        const std::lock_guard lock(staged().mutex);
        staged().files.insert_or_assign(path.lexically_normal(), std::move(file));
    }
    std::thread([path = path.lexically_normal(), watched] {
        std::this_thread::sleep_for(kUnfetched);
        std::shared_ptr<const StagedFile> unfetched;
        const std::lock_guard lock(staged().mutex);
        const auto it = staged().files.find(path);
        // Another file may have been staged at the same path meanwhile; the pointers then differ,
        // and the newer file is left to its own timer.
        if (it == staged().files.end() || it->second != watched.lock()) return;
        // Closed outside the lock: a source can take a while to close.
        unfetched = std::move(it->second);
        staged().files.erase(it);
    }).detach();
}

std::shared_ptr<const StagedFile> take_staged_file(const fs::path& path) {
    const std::lock_guard lock(staged().mutex);
    // Found and removed in one step under the lock, so of two downloads asking for the same path
    // only one gets the file.
    const auto node = staged().files.extract(path.lexically_normal());
    return node ? node.mapped() : nullptr;
}

void drop_staged_files(const fs::path& folder) {
    // Declared before the lock, so it is destroyed after the unlock and the sources close without
    // holding up other callers.
    std::vector<std::shared_ptr<const StagedFile>> dropped;
    const std::lock_guard lock(staged().mutex);
    for (auto it = staged().files.begin(); it != staged().files.end();) {
        if (is_inside(folder, it->first)) {
            dropped.push_back(std::move(it->second));
            it = staged().files.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace tillora::caller
