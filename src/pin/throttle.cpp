/*
 * Limits how fast PINs can be guessed: the fifth wrong try in a row locks all tries for 30
 * seconds. Callers pass their comparison to judge, which runs it under the mutex and updates the
 * count and the lock. Once keep_in has named a file, changes are saved there, so a restart does
 * not clear them. The file holds wall-clock time while the running lock uses clock_, so only the
 * remaining span is carried between the two.
 */
#include "throttle.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

namespace tillora::pin {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr uint32_t kTriesBeforeLock = 5;
constexpr auto kLockTime = 30s;

AppError lock_message(const std::string& field, int64_t seconds) {
    return validation_error(
        field, "Too many wrong tries. Try again in " + std::to_string(seconds) + " seconds.");
}

int64_t wall_ms() {
    return std::chrono::duration_cast<milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Written to a private file renamed over the old one, so that a stop mid-write leaves the old
// state or the new one.
void write_private(const std::filesystem::path& path, const std::string& text) {
    std::string temp = path.string() + ".XXXXXX";
    // mkostemp creates the file with mode 0600.
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    // Failures are silent: the state in memory still counts, only the file stays as it was.
    if (fd < 0) return;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (::close(fd) != 0 || !written || std::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
    }
}

}  // namespace

void Throttle::keep_in(std::filesystem::path file) {
    std::lock_guard lock(mutex_);
    std::ifstream in(file);
    // A missing or broken file gives a discarded value, so both numbers read as 0.
    const auto kept = nlohmann::json::parse(in, nullptr, false);
    const auto number = [&](const char* key) -> int64_t {
        const auto found = kept.is_object() ? kept.find(key) : kept.end();
        return found != kept.end() && found->is_number_integer() ? found->get<int64_t>() : 0;
    };
    // At most 4, since a fifth failure would have become a lock. A stored 9 becomes 4, and the
    // next wrong try locks.
    failures_ =
        static_cast<uint32_t>(std::clamp<int64_t>(number("failures"), 0, kTriesBeforeLock - 1));
    // The upper limit keeps a wall clock that was set back from stretching the lock beyond 30
    // seconds.
    const auto left = std::clamp(milliseconds(number("locked_until") - wall_ms()), milliseconds(0),
                                 milliseconds(kLockTime));
    if (left.count() > 0) locked_until_ = clock_() + left;
    file_ = std::move(file);
}

void Throttle::save() const {
    if (!file_) return;
    const auto now = clock_();
    // Rounded up, so that a lock with less than a millisecond left is not saved as none.
    const auto left = locked_until_ && *locked_until_ > now
                          ? std::chrono::ceil<milliseconds>(*locked_until_ - now).count()
                          : 0;
    const nlohmann::json state = {{"failures", failures_},
                                  {"locked_until", left > 0 ? wall_ms() + left : 0}};
    write_private(*file_, state.dump());
}

Result<void> Throttle::judge(const std::string& field, const std::function<bool()>& try_pin) {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    if (locked_until_) {
        if (*locked_until_ > now) {
            const auto left =
                std::chrono::duration_cast<std::chrono::seconds>(*locked_until_ - now);
            // The cast drops the fraction, so one is added: 400 ms left reads as 1 second and not
            // 0.
            return std::unexpected(lock_message(field, left.count() + 1));
        }
        locked_until_.reset();
    }
    // Runs with the mutex held, so parallel tries are judged one by one and cannot slip past the
    // count.
    if (try_pin()) {
        // With no failures to clear, a correct PIN causes no file write.
        if (failures_ != 0) {
            failures_ = 0;
            save();
        }
        return {};
    }
    if (++failures_ >= kTriesBeforeLock) {
        // The count starts afresh, so five more tries are open once the lock has run out.
        failures_ = 0;
        locked_until_ = now + kLockTime;
        save();
        return std::unexpected(lock_message(
            field, std::chrono::duration_cast<std::chrono::seconds>(kLockTime).count()));
    }
    save();
    return std::unexpected(validation_error(field, "Wrong PIN"));
}

}  // namespace tillora::pin
