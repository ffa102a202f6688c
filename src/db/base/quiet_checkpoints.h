#pragma once

#include <memory>

#include "connection.h"

namespace tillora::db {

// While a long write goes in chunks, no commit moves the log into the file under the lock: the
// flush a checkpoint ends with takes seconds on a busy disk, and every till would wait it out.
// The log is moved between chunks instead (after_chunk, about once a second of 20 ms chunks), on a
// connection of its own and outside the lock. The writer's own checkpoints come back when this
// ends.
class QuietCheckpoints {
  public:
    static Result<std::unique_ptr<QuietCheckpoints>> start(Shared& db);
    QuietCheckpoints(const QuietCheckpoints&) = delete;
    QuietCheckpoints& operator=(const QuietCheckpoints&) = delete;
    ~QuietCheckpoints();
    // Called outside the lock after each chunk the writer commits.
    void after_chunk();

  private:
    void checkpoint();

    QuietCheckpoints(Shared& db, std::unique_ptr<Connection> own);

    Shared& db_;
    std::unique_ptr<Connection> own_;
    size_t chunks_ = 0;
};

}  // namespace tillora::db
