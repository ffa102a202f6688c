#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace tillora::caller {

// A file a command hands to the page without writing it into the outbox first: the download reads
// it in pieces from its source. It stands in for the file at its path until a download takes it,
// its dialog folder is discarded, or it has waited a minute unfetched, whichever comes first: its
// source may hold what must not be held for long.
struct StagedFile {
    uint64_t size = 0;
    // Fills up to length bytes from offset; the bytes read, 0 past the end, or -1 on a failure.
    std::function<ssize_t(char* into, size_t length, uint64_t offset)> read;
};

void stage_file(const std::filesystem::path& path, std::shared_ptr<const StagedFile> file);
// The file staged at path, no longer staged; null when there is none.
std::shared_ptr<const StagedFile> take_staged_file(const std::filesystem::path& path);
// Lets go of every file staged inside folder.
void drop_staged_files(const std::filesystem::path& folder);

}  // namespace tillora::caller
