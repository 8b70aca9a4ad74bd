// A file descriptor with one owner, closed when the owner goes (or when another takes its
// place) unless it was released. Belongs to whichever thread holds it.
#pragma once

namespace quorvi {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();
    int get() const { return fd_; }
    // Hands the descriptor over: it is no longer closed here.
    int release();

private:
    int fd_ = -1;
};

}  // namespace quorvi
