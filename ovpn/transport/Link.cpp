#include "ovpn/transport/Link.h"

#include <sys/socket.h>

namespace ovpn::transport {
namespace {

constexpr std::size_t kReceiveBuffer = 65536;
// The most datagrams taken per wake-up, so that the tunnel's packets get their turn.
constexpr std::size_t kDatagramsPerWakeup = 64;
// A TCP link that cannot drain this much is stuck: more would only grow memory.
constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;

}  // namespace

std::shared_ptr<Link> Link::create(asio::io_context& io, Protocol protocol, LinkCallbacks callbacks) {
    return std::shared_ptr<Link>(new Link(io, protocol, std::move(callbacks)));
}

Link::Link(asio::io_context& io, Protocol protocol, LinkCallbacks callbacks)
    : protocol_(protocol), callbacks_(std::move(callbacks)), udp_(io), tcp_(io), receiveBuffer_(kReceiveBuffer) {}

Link::~Link() { close(); }

void Link::close() {
    closed_ = true;
    asio::error_code ignored;
    udp_.close(ignored);
    tcp_.close(ignored);
    writes_.clear();
}

void Link::fail(std::string reason) {
    if (closed_) return;
    close();
    if (callbacks_.failed) callbacks_.failed(std::move(reason));
}

void Link::open(const asio::ip::address& address, std::uint16_t port) {
    asio::error_code error;
    int handle = -1;
    if (protocol_ == Protocol::udp) {
        udp_.open(address.is_v6() ? asio::ip::udp::v6() : asio::ip::udp::v4(), error);
        if (!error) handle = udp_.native_handle();
    } else {
        tcp_.open(address.is_v6() ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), error);
        if (!error) {
            tcp_.set_option(asio::ip::tcp::no_delay(true), error);
            handle = tcp_.native_handle();
        }
    }
    if (error) return fail("socket: " + error.message());
    if (callbacks_.protect && !callbacks_.protect(handle, address)) return fail("socket refused by the owner");

    if (protocol_ == Protocol::udp) {
        udp_.connect(asio::ip::udp::endpoint(address, port), error);
        if (error) return fail("connect: " + error.message());
        udp_.non_blocking(true, error);
        receiveDatagrams();
        if (callbacks_.opened) callbacks_.opened();
        return;
    }
    tcp_.async_connect(asio::ip::tcp::endpoint(address, port), [self = shared_from_this()](asio::error_code error) {
        if (self->closed_) return;
        if (error) return self->fail("connect: " + error.message());
        self->receiveStream();
        if (self->callbacks_.opened) self->callbacks_.opened();
    });
}

void Link::send(std::span<const std::uint8_t> packet) {
    if (closed_) return;
    if (protocol_ == Protocol::udp) {
        asio::error_code error;
        const std::size_t sent = udp_.send(asio::buffer(packet.data(), packet.size()), 0, error);
        if (!error && callbacks_.countOut) callbacks_.countOut(sent);
        // Refused datagrams (no route yet, ICMP unreachable reported on the next send) are lost
        // like any other; the protocol's own timers notice a dead server.
        return;
    }
    std::vector<std::uint8_t> framed;
    framed.reserve(packet.size() + 2);
    if (!appendTcpFrame(packet, framed)) return;
    if (queuedBytes_ + framed.size() > kMaxQueuedBytes) return fail("the server does not read what is sent");
    queuedBytes_ += framed.size();
    writes_.push_back(std::move(framed));
    if (writes_.size() == 1) writeStream();
}

void Link::writeStream() {
    asio::async_write(tcp_, asio::buffer(writes_.front()), [self = shared_from_this()](asio::error_code error, std::size_t written) {
        if (self->closed_) return;
        if (error) return self->fail("send: " + error.message());
        if (self->callbacks_.countOut) self->callbacks_.countOut(written);
        self->queuedBytes_ -= self->writes_.front().size();
        self->writes_.pop_front();
        if (!self->writes_.empty()) self->writeStream();
    });
}

void Link::receiveDatagrams() {
    udp_.async_receive(asio::buffer(receiveBuffer_), [self = shared_from_this()](asio::error_code error, std::size_t size) {
        if (self->closed_) return;
        if (error) {
            // An ICMP error for an earlier datagram: the server's port is closed right now. The
            // protocol's timers decide; the socket stays usable.
            if (error == asio::error::connection_refused) return self->receiveDatagrams();
            return self->fail("receive: " + error.message());
        }
        // Datagrams that are already waiting are taken at once, without a round through the
        // loop's poll for each.
        ssize_t next = static_cast<ssize_t>(size);
        for (std::size_t taken = 0; next >= 0 && !self->closed_; ++taken) {
            if (self->callbacks_.countIn) self->callbacks_.countIn(static_cast<std::size_t>(next));
            if (next > 0 && self->callbacks_.received) {
                self->callbacks_.received({self->receiveBuffer_.data(), static_cast<std::size_t>(next)});
            }
            if (self->closed_ || taken + 1 == kDatagramsPerWakeup) break;
            next = ::recv(self->udp_.native_handle(), self->receiveBuffer_.data(), self->receiveBuffer_.size(), MSG_DONTWAIT);
        }
        if (!self->closed_) self->receiveDatagrams();
    });
}

void Link::receiveStream() {
    tcp_.async_read_some(asio::buffer(receiveBuffer_), [self = shared_from_this()](asio::error_code error, std::size_t size) {
        if (self->closed_) return;
        if (error) return self->fail(error == asio::error::eof ? "the server closed the connection" : "receive: " + error.message());
        if (self->callbacks_.countIn) self->callbacks_.countIn(size);
        self->frames_.feed({self->receiveBuffer_.data(), size});
        while (auto packet = self->frames_.next()) {
            if (self->callbacks_.received) self->callbacks_.received(*packet);
            if (self->closed_) return;
        }
        if (self->frames_.broken()) return self->fail("the server sent a malformed stream");
        self->receiveStream();
    });
}

}  // namespace ovpn::transport
