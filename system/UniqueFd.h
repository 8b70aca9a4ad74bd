// One owned file descriptor: closed exactly once, when its owner goes or hands it a new one,
// and never when released. Moving passes the ownership on. Not thread-safe: it belongs to the
// thread of the object that holds it.
#pragma once

namespace quorvi {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives up the ownership without closing; -1 afterwards.
    int release();

private:
    int fd_ = -1;
};

}  // namespace quorvi
