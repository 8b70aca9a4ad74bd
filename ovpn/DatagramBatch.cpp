#include "ovpn/DatagramBatch.h"

#include <cerrno>

namespace ovpn {

DatagramBatch::DatagramBatch(std::size_t capacity, std::size_t slotSize, std::size_t controlSize)
    : slotSize_(slotSize), controlSize_(controlSize), storage_(new std::uint8_t[capacity * slotSize]),
      control_(controlSize > 0 ? new std::uint8_t[capacity * controlSize] : nullptr), parts_(capacity),
      messages_(capacity), filled_(capacity) {
    for (std::size_t i = 0; i < capacity; ++i) {
        parts_[i] = {storage_.get() + i * slotSize, slotSize};
    }
}

DatagramBatch::Received DatagramBatch::receive(int descriptor) {
    // The kernel writes the lengths and flags of the messages it filled into their headers:
    // those are set afresh before the next call, the others are as they were set.
    for (std::size_t i = 0; i < filled_; ++i) {
        messages_[i] = {};
        messages_[i].msg_hdr.msg_iov = &parts_[i];
        messages_[i].msg_hdr.msg_iovlen = 1;
        if (controlSize_ > 0) {
            messages_[i].msg_hdr.msg_control = control_.get() + i * controlSize_;
            messages_[i].msg_hdr.msg_controllen = controlSize_;
        }
    }
    for (;;) {
        const int count = ::recvmmsg(descriptor, messages_.data(), static_cast<unsigned>(messages_.size()), MSG_DONTWAIT,
                                     nullptr);
        if (count >= 0) {
            filled_ = static_cast<std::size_t>(count);
            return {filled_, 0};
        }
        // A failing call writes into no header.
        filled_ = 0;
        if (errno != EINTR) return {0, errno};
    }
}

bool DatagramBatch::cut(std::size_t index) const {
    return (messages_[index].msg_hdr.msg_flags & MSG_TRUNC) != 0;
}

std::span<const std::uint8_t> DatagramBatch::datagram(std::size_t index) const {
    if (cut(index)) return {};
    return {storage_.get() + index * slotSize_, messages_[index].msg_len};
}

}  // namespace ovpn
