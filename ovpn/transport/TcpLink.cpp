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
    closed_ = true;
    asio::error_code ignored;
    socket_.close(ignored);
    writes_.clear();
}

void TcpLink::open(const asio::ip::address& address, std::uint16_t port) {
    asio::error_code error;
    socket_.open(address.is_v6() ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), error);
    if (!error) socket_.set_option(asio::ip::tcp::no_delay(true), error);
    if (error) return fail("socket: " + error.message());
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
    std::vector<std::uint8_t> framed;
    framed.reserve(packet.size() + 2);
    if (!appendTcpFrame(packet, framed)) return;
    if (queuedBytes_ + framed.size() > kMaxQueuedBytes) return fail("the server does not read what is sent");
    queuedBytes_ += framed.size();
    writes_.push_back(std::move(framed));
    if (writes_.size() == 1) write();
}

void TcpLink::write() {
    asio::async_write(socket_, asio::buffer(writes_.front()), [self = shared_from_this(), this](asio::error_code error, std::size_t written) {
        if (closed_) return;
        if (error) return fail("send: " + error.message());
        if (callbacks_.countOut) callbacks_.countOut(written);
        queuedBytes_ -= writes_.front().size();
        writes_.pop_front();
        if (!writes_.empty()) write();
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
            if (closed_) return;
        }
        if (frames_.broken()) return fail("the server sent a malformed stream");
        receive();
    });
}

}  // namespace ovpn::transport
