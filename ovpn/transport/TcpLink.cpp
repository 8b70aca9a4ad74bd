/*
 * Runs one TCP connection: open protects and connects the socket, then starts a single read loop.
 * send frames packets into queued_, and write swaps them into writing_ so that at most one
 * async_write is outstanding, with its completion starting the next. Handlers keep the link alive
 * and return at once when closed_ is set.
 */
#include "ovpn/transport/TcpLink.h"

namespace ovpn::transport {
namespace {

constexpr std::size_t kReceiveBuffer = 65536;
// A TCP link that cannot drain this much is stuck: more would only grow memory.
constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;

}  // namespace

TcpLink::TcpLink(asio::io_context& io, LinkCallbacks callbacks)
    : Link(std::move(callbacks)), socket_(io), receiveBuffer_(kReceiveBuffer) {}

TcpLink::~TcpLink() { close(); }

void TcpLink::close() {
    // Set before closing, so the aborted handlers that follow return without reporting a failure.
    closed_ = true;
    asio::error_code ignored;
    socket_.close(ignored);
    queued_.clear();
}

void TcpLink::open(const asio::ip::address& address, std::uint16_t port) {
    asio::error_code error;
    socket_.open(address.is_v6() ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), error);
    if (!error) socket_.set_option(asio::ip::tcp::no_delay(true), error);
    if (error) return fail("socket: " + error.message());
    // Asked before connect, so nothing leaves the socket until the owner accepts it.
    if (callbacks_.protect && !callbacks_.protect(socket_.native_handle(), address)) {
        return fail("socket refused by the owner");
    }
    socket_.async_connect(asio::ip::tcp::endpoint(address, port), [self = shared_from_this(), this](asio::error_code error) {
        if (closed_) return;
        if (error) return fail("connect: " + error.message());
        receive();
        if (callbacks_.opened) callbacks_.opened();
    });
}

void TcpLink::send(std::span<const std::uint8_t> packet) {
    if (closed_) return;
    if (!appendTcpFrame(packet, queued_)) return;
    // Both buffers count: past 4 MiB unwritten, the link fails instead of growing.
    if (writing_.size() + queued_.size() > kMaxQueuedBytes) return fail("the server does not read what is sent");
    if (!writeUnderWay_) write();
}

void TcpLink::write() {
    // writing_ must stay untouched until async_write completes, so new frames go to the emptied
    // queued_.
    std::swap(writing_, queued_);
    queued_.clear();
    writeUnderWay_ = true;
    asio::async_write(socket_, asio::buffer(writing_), [self = shared_from_this(), this](asio::error_code error, std::size_t written) {
        if (closed_) return;
        if (error) return fail("send: " + error.message());
        if (callbacks_.countOut) callbacks_.countOut(written);
        writeUnderWay_ = false;
        if (!queued_.empty()) write();
    });
}

void TcpLink::receive() {
    socket_.async_read_some(asio::buffer(receiveBuffer_), [self = shared_from_this(), this](asio::error_code error, std::size_t size) {
        if (closed_) return;
        if (error) return fail(error == asio::error::eof ? "the server closed the connection" : "receive: " + error.message());
        if (callbacks_.countIn) callbacks_.countIn(size);
        frames_.feed({receiveBuffer_.data(), size});
        while (auto packet = frames_.next()) {
            if (callbacks_.received) callbacks_.received(*packet);
            // received may close the link; the remaining packets are then left undelivered.
            if (closed_) return;
        }
        // Packets that came before the bad prefix were still delivered.
        if (frames_.broken()) return fail("the server sent a malformed stream");
        receive();
    });
}

}  // namespace ovpn::transport
