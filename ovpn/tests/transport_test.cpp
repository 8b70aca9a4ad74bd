/*
 * Tests the transport layer: length-prefixed TCP framing, host resolution on an asio loop, and UDP
 * and TCP links talking to a plain socket on loopback. Each test drives the io_context by hand
 * (poll, run_one_for, run_for) so that it controls which sends and reads share one pass of the
 * loop. On the UDP side, Peer is the far end, sending single datagrams or kernel-cut trains and
 * reading with GRO. UdpLinkRun owns a Link on its own loop and records every callback, so a test
 * compares what was sent, handed over and counted.
 */
#include "ovpn/transport/Link.h"
#include "ovpn/transport/Resolver.h"
#include "ovpn/transport/TcpFraming.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace ovpn::transport {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each cut size gets a fresh reader, and every feed is drained at once, so frames split across
// feeds must be joined. With pieces of 1000, for example, the 2048-byte packet's frame spans three
// feeds.
TEST(TcpFraming, PacketsSurviveAnyCutOfTheStream) {
    const std::vector<Bytes> packets = {{1}, Bytes(300, 0xAB), {7, 8, 9}, Bytes(2048, 0x11)};
    Bytes stream;
    for (const Bytes& packet : packets) ASSERT_TRUE(appendTcpFrame(packet, stream));
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1000}, stream.size()}) {
        TcpFrameReader reader;
        std::vector<Bytes> read;
        for (std::size_t offset = 0; offset < stream.size(); offset += piece) {
            // The last piece is clipped to what remains, so a cut that does not divide the stream
            // never reads past its end.
            reader.feed(std::span(stream).subspan(offset, std::min(piece, stream.size() - offset)));
            while (auto packet = reader.next()) read.emplace_back(packet->begin(), packet->end());
        }
        EXPECT_EQ(read, packets) << "pieces of " << piece;
        EXPECT_FALSE(reader.broken());
    }
}

TEST(TcpFraming, EmptyOrOversizedLengthBreaksTheStream) {
    // The first stream's two leading bytes give a length of 0. The second's give 65535, which is
    // over the reader's 2048 limit.
    for (const Bytes& stream : {Bytes{0, 0, 1, 2}, Bytes{0xFF, 0xFF, 1, 2, 3}}) {
        // The argument bounds the packet length the reader accepts, so 0xFFFF is oversized here.
        TcpFrameReader reader(2048);
        reader.feed(stream);
        EXPECT_FALSE(reader.next());
        EXPECT_TRUE(reader.broken());
        // On a fresh reader these bytes would be a well-formed one-byte frame, so a null next()
        // shows that the broken state sticks.
        reader.feed(Bytes{0, 1, 5});
        EXPECT_FALSE(reader.next()) << "nothing is read after a broken length";
    }
}

TEST(TcpFraming, PacketsOverSixtyFourKilobytesCannotBeFramed) {
    Bytes out;
    // 65536 is one past what a 16-bit length can carry, and the failed call must leave `out`
    // untouched.
    EXPECT_FALSE(appendTcpFrame(Bytes(65536, 0), out));
    EXPECT_TRUE(out.empty());
}

// Runs a private loop for at most 10 s and returns whatever the callback delivered, or an empty
// list if it never ran.
std::vector<asio::ip::address> resolve(const std::string& host) {
    auto io = std::make_shared<asio::io_context>();
    std::vector<asio::ip::address> answer;
    // The callback writes `answer` by reference, which holds only because run_for returns before
    // this frame does.
    resolveHost(io, host, [&](std::vector<asio::ip::address> found) { answer = std::move(found); });
    io->run_for(std::chrono::seconds(10));
    return answer;
}

TEST(Resolver, LiteralsAndNamesFromTheHostsFile) {
    EXPECT_EQ(resolve("10.8.0.1"), std::vector{asio::ip::make_address("10.8.0.1")});
    EXPECT_EQ(resolve("fd00:8::1"), std::vector{asio::ip::make_address("fd00:8::1")});
    const auto local = resolve("localhost");
    EXPECT_NE(std::find(local.begin(), local.end(), asio::ip::make_address("127.0.0.1")), local.end());
}

// The loop is dropped without ever running, and the test then waits so that a lookup still under
// way elsewhere has time to finish.
TEST(Resolver, AnAnswerAfterTheLoopIsGoneIsNeverDelivered) {
    bool delivered = false;
    {
        auto io = std::make_shared<asio::io_context>();
        // `delivered` is captured by reference, so a late call would write to this test's stack
        // frame.
        resolveHost(io, "localhost", [&](std::vector<asio::ip::address>) { delivered = true; });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(delivered);
}

// A datagram of `size` bytes that names its place in the sequence, so that a lost, reordered or
// merged datagram shows.
Bytes numbered(std::size_t size, std::size_t number) {
    // The fill byte follows the number: number 3 gives 22, and number 37 gives 260, which
    // truncates to 4. For sizes of 2 or more, the first two bytes hold the number high byte first,
    // so number 300 starts with 1, 44.
    Bytes bytes(size, static_cast<std::uint8_t>(number * 7 + 1));
    if (size >= 2) {
        bytes[0] = static_cast<std::uint8_t>(number >> 8);
        bytes[1] = static_cast<std::uint8_t>(number);
    }
    return bytes;
}

std::vector<Bytes> numberedAll(const std::vector<std::size_t>& sizes) {
    std::vector<Bytes> all;
    for (std::size_t i = 0; i < sizes.size(); ++i) all.push_back(numbered(sizes[i], i));
    return all;
}

std::vector<std::size_t> sizesOf(const std::vector<Bytes>& datagrams) {
    std::vector<std::size_t> sizes;
    for (const Bytes& datagram : datagrams) sizes.push_back(datagram.size());
    return sizes;
}

// The server's end on loopback: a plain UDP socket that sends single datagrams or trains cut by
// the kernel (UDP_SEGMENT), and receives with UDP_GRO so that a train arriving whole shows.
class Peer {
public:
    Peer() {
        // Binding to loopback with port 0 lets the kernel choose a port, which getsockname then
        // reads back.
        descriptor_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        const int on = 1;
        if (descriptor_ < 0 || ::bind(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::setsockopt(descriptor_, SOL_UDP, UDP_GRO, &on, sizeof on) != 0) {
            // A failure is recorded without leaving the constructor, so the object is still built
            // and the test goes on to fail later.
            ADD_FAILURE() << "peer socket: " << std::strerror(errno);
        }
        port_ = ntohs(address.sin_port);
    }
    ~Peer() { ::close(descriptor_); }

    std::uint16_t port() const { return port_; }

    // Points the socket at the link's local address.
    void connectTo(int linkSocket) {
        // connect() lets later send() calls go without a destination and makes this socket accept
        // only datagrams from the link's address.
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        ASSERT_EQ(::getsockname(linkSocket, reinterpret_cast<sockaddr*>(&address), &length), 0);
        ASSERT_EQ(::connect(descriptor_, reinterpret_cast<sockaddr*>(&address), length), 0);
    }

    void send(const Bytes& datagram) {
        ASSERT_EQ(::send(descriptor_, datagram.data(), datagram.size(), 0), static_cast<ssize_t>(datagram.size()));
    }

    // Datagrams of `segment` bytes (the last may be shorter) in one call, cut by the kernel.
    void sendTrain(const std::vector<Bytes>& datagrams, std::uint16_t segment) {
        // Every datagram becomes its own iovec, and the kernel cuts the joined bytes every
        // `segment` bytes, not at iovec bounds. So all datagrams but the last must be exactly
        // `segment` long.
        std::vector<iovec> parts;
        std::size_t total = 0;
        for (const Bytes& datagram : datagrams) {
            parts.push_back({const_cast<std::uint8_t*>(datagram.data()), datagram.size()});
            total += datagram.size();
        }
        // The control buffer holds exactly one cmsg carrying the 16-bit segment size that
        // UDP_SEGMENT takes.
        alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof segment)] = {};
        msghdr message{};
        message.msg_iov = parts.data();
        message.msg_iovlen = parts.size();
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_UDP;
        header->cmsg_type = UDP_SEGMENT;
        header->cmsg_len = CMSG_LEN(sizeof segment);
        std::memcpy(CMSG_DATA(header), &segment, sizeof segment);
        // A train sent whole returns the sum of all datagram sizes.
        ASSERT_EQ(::sendmsg(descriptor_, &message, 0), static_cast<ssize_t>(total)) << std::strerror(errno);
    }

    // What one read gives, cut into datagrams; `trains` counts the reads that held several.
    // Waits up to 10 s for the first; false when none came.
    bool receive(std::vector<Bytes>& datagrams, std::size_t& trains) {
        pollfd ready{descriptor_, POLLIN, 0};
        if (::poll(&ready, 1, 10'000) != 1) return false;
        // 65536 bytes is room for the largest read a UDP socket can return, coalesced or not.
        Bytes buffer(65536);
        alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(int))] = {};
        iovec part{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t size = ::recvmsg(descriptor_, &message, 0);
        if (size < 0) return false;
        // Without a GRO cmsg the whole read counts as a single datagram.
        std::size_t segment = static_cast<std::size_t>(size);
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_UDP && header->cmsg_type == UDP_GRO) {
                int value = 0;
                std::memcpy(&value, CMSG_DATA(header), sizeof value);
                segment = static_cast<std::size_t>(value);
            }
        }
        // A read of 3499 bytes with a segment of 700 counts as one train and is cut at 0, 700,
        // 1400, 2100 and 2800. The last piece is 699 bytes.
        if (segment < static_cast<std::size_t>(size)) ++trains;
        for (std::size_t offset = 0; offset < static_cast<std::size_t>(size); offset += segment) {
            const std::size_t length = std::min(segment, static_cast<std::size_t>(size) - offset);
            datagrams.emplace_back(buffer.begin() + static_cast<std::ptrdiff_t>(offset),
                                   buffer.begin() + static_cast<std::ptrdiff_t>(offset + length));
        }
        // A zero-byte datagram never enters the cutting loop, so it is added here as an empty one.
        if (size == 0) datagrams.emplace_back();
        return true;
    }

private:
    int descriptor_ = -1;
    std::uint16_t port_ = 0;
};

// A UDP link to the peer on its own loop, recording what it hands over and counts. `prepare`
// runs on the link's socket before use, as the owner's protection would.
class UdpLinkRun {
public:
    // protect must run during open(): connectTo below uses the socket it recorded, and with -1 it
    // would fail.
    explicit UdpLinkRun(Peer& peer, std::function<void(int)> prepare = {}) {
        LinkCallbacks callbacks;
        callbacks.protect = [this, prepare](int socket, const asio::ip::address&) {
            socket_ = socket;
            if (prepare) prepare(socket);
            return true;
        };
        // The packet is copied, since the span is only a view into the link's buffer.
        callbacks.received = [this](std::span<const std::uint8_t> packet) { received.emplace_back(packet.begin(), packet.end()); };
        callbacks.failed = [this](std::string reason) { failure = std::move(reason); };
        callbacks.countIn = [this](std::size_t bytes) { countedIn.push_back(bytes); };
        callbacks.countOut = [this](std::size_t bytes) { countedOut.push_back(bytes); };
        link = Link::create(io, Protocol::udp, std::move(callbacks));
        link->open(asio::ip::make_address("127.0.0.1"), peer.port());
        peer.connectTo(socket_);
    }

    int socket() const { return socket_; }

    // Runs the loop until `count` packets were handed over, for at most 10 s.
    void runUntilReceived(std::size_t count) {
        // Waiting in 100 ms slices lets the deadline be checked even when nothing arrives.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (received.size() < count && std::chrono::steady_clock::now() < until) io.run_one_for(std::chrono::milliseconds(100));
    }

    // Sends the datagrams through the link within one pass of the loop and runs it until idle.
    void sendInOnePass(const std::vector<Bytes>& datagrams) {
        // Posting one handler puts every send inside a single pass of the loop. poll() runs it and
        // any ready handlers, then returns without blocking.
        asio::post(io, [&] {
            for (const Bytes& datagram : datagrams) link->send(datagram);
        });
        io.poll();
    }

    // io is declared before link, so members are destroyed link first, then its loop.
    asio::io_context io;
    std::shared_ptr<Link> link;
    std::vector<Bytes> received;
    std::vector<std::size_t> countedIn;
    std::vector<std::size_t> countedOut;
    std::string failure;

private:
    int socket_ = -1;
};

TEST(UdpLink, ABurstLongerThanOneWakeupArrivesWholeAndInOrder) {
    Peer peer;
    UdpLinkRun run(peer);
    std::vector<std::size_t> sizes;
    // Sizes run from 1 to 120; for example, i = 4 gives 148 % 120 + 1 = 29.
    for (std::size_t i = 0; i < 150; ++i) sizes.push_back(1 + (i * 37) % 120);
    const std::vector<Bytes> sent = numberedAll(sizes);
    // All 150 datagrams are queued in the socket before the loop runs once.
    for (const Bytes& datagram : sent) peer.send(datagram);
    run.runUntilReceived(sent.size());
    EXPECT_EQ(run.received, sent);
    EXPECT_EQ(run.countedIn, sizes);
    EXPECT_EQ(run.failure, "");
}

TEST(UdpLink, ACoalescedReadIsCutBackIntoTheDatagramsThatWereSent) {
    Peer peer;
    UdpLinkRun run(peer);
    int coalescing = 0;
    socklen_t length = sizeof coalescing;
    // The link is expected to have switched UDP_GRO on for its own socket.
    ASSERT_EQ(::getsockopt(run.socket(), SOL_UDP, UDP_GRO, &coalescing, &length), 0);
    EXPECT_EQ(coalescing, 1) << "the link asks the kernel for coalesced reads";

    struct Train {
        std::vector<std::size_t> sizes;
        std::uint16_t segment;
    };
    // Each train has its segment as every size but the last, as sendTrain requires.
    const std::vector<Train> trains = {
        {std::vector<std::size_t>(12, 1300), 1300},                                 // equal sizes
        {{700, 700, 700, 700, 699}, 700},                                          // one byte shorter last
        {{500, 500, 500, 1}, 500},                                                 // a one-byte last
        {std::vector<std::size_t>(40, 100), 100},                                  // many small ones
    };
    std::vector<Bytes> expected;
    std::size_t number = 0;
    for (const Train& train : trains) {
        std::vector<Bytes> datagrams;
        for (const std::size_t size : train.sizes) datagrams.push_back(numbered(size, number++));
        // A lone 60-byte datagram before each train keeps trains from touching and checks that
        // single and coalesced reads interleave in order.
        peer.send(numbered(60, number++));  // a single datagram between trains
        // `number - 1` is the number just used by the send above.
        expected.push_back(numbered(60, number - 1));
        peer.sendTrain(datagrams, train.segment);
        expected.insert(expected.end(), datagrams.begin(), datagrams.end());
    }
    run.runUntilReceived(expected.size());
    EXPECT_EQ(sizesOf(run.received), sizesOf(expected));
    EXPECT_EQ(run.received, expected);
    // Counting must be per datagram, not per coalesced read.
    EXPECT_EQ(run.countedIn, sizesOf(expected)) << "counted per datagram";
}

// Sizes sent through the link in one pass: runs of equal sizes travel as trains.
const std::vector<std::vector<std::size_t>> kSendCases = {
    std::vector<std::size_t>(10, 1200),                         // equal sizes
    {900, 900, 900, 900, 900, 900, 900, 300},                  // a shorter last
    {500, 500, 300, 700, 700, 700, 100, 1400, 1400, 20, 20},   // runs broken by other sizes
    std::vector<std::size_t>(70, 200),                          // more than a train holds
    std::vector<std::size_t>(60, 1400),                         // more bytes than a train holds
    std::vector<std::size_t>(100, 64),                          // more than the link gathers at once
};

TEST(UdpLink, ABatchSentInOnePassArrivesAsTheOriginalDatagramsInOrder) {
    for (const auto& sizes : kSendCases) {
        Peer peer;
        UdpLinkRun run(peer);
        const std::vector<Bytes> sent = numberedAll(sizes);
        run.sendInOnePass(sent);
        std::vector<Bytes> arrived;
        std::size_t trains = 0;
        // receive() appends to `arrived` and ends the loop on a 10 s silence.
        while (arrived.size() < sent.size() && peer.receive(arrived, trains)) {
        }
        EXPECT_EQ(sizesOf(arrived), sizes);
        EXPECT_EQ(arrived, sent);
        EXPECT_EQ(run.countedOut, sizes) << "counted per datagram";
        // At least one coalesced read must arrive, which needs the equal-size runs to have left as
        // trains.
        EXPECT_GT(trains, 0u) << "equal sizes travel as trains where the kernel takes them";
    }
}

TEST(UdpLink, WhereTheKernelRefusesTrainsEachDatagramGoesAlone) {
    // Without UDP checksums the kernel cannot cut trains and refuses them.
    const auto noChecksums = [](int socket) {
        const int on = 1;
        // prepare sets this on the link's socket before any send.
        ASSERT_EQ(::setsockopt(socket, SOL_SOCKET, SO_NO_CHECK, &on, sizeof on), 0);
    };
    for (const auto& sizes : kSendCases) {
        Peer peer;
        UdpLinkRun run(peer, noChecksums);
        const std::vector<Bytes> sent = numberedAll(sizes);
        // A second pass checks that after the refusals of the first, a new batch still goes out
        // whole and in order, one datagram at a time.
        for (int pass = 0; pass < 2; ++pass) {
            run.countedOut.clear();
            run.sendInOnePass(sent);
            std::vector<Bytes> arrived;
            std::size_t trains = 0;
            while (arrived.size() < sent.size() && peer.receive(arrived, trains)) {
            }
            EXPECT_EQ(arrived, sent) << "pass " << pass;
            EXPECT_EQ(run.countedOut, sizes) << "pass " << pass;
            EXPECT_EQ(trains, 0u);
        }
    }
}

TEST(UdpLink, WhatIsQueuedWhenTheLinkClosesStillLeaves) {
    Peer peer;
    UdpLinkRun run(peer);
    const std::vector<Bytes> sent = numberedAll({300, 300, 41});
    // close() runs in the same handler as the sends, after all three are queued.
    asio::post(run.io, [&] {
        for (const Bytes& datagram : sent) run.link->send(datagram);
        run.link->close();
    });
    run.io.poll();
    std::vector<Bytes> arrived;
    std::size_t trains = 0;
    while (arrived.size() < sent.size() && peer.receive(arrived, trains)) {
    }
    EXPECT_EQ(arrived, sent);
    EXPECT_EQ(run.countedOut, sizesOf(sent));
}

// Datagrams that are all waiting when the link reads are taken in one pass, which pauses the
// reading of a stream: what comes during and after the pause, alone or not, is still read in
// order, and the link sends meanwhile.
TEST(UdpLink, ReadingGoesOnAfterAStreamPausesIt) {
    Peer peer;
    UdpLinkRun run(peer);
    std::vector<Bytes> sent;
    // Each datagram's size and number follow its index, 100 + index and index, so any loss or
    // reordering shows.
    const auto send = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            sent.push_back(numbered(100 + sent.size(), sent.size()));
            peer.send(sent.back());
        }
    };
    send(5);
    run.runUntilReceived(sent.size());
    // These come after the first five were read, while reading is paused.
    send(3);  // during the pause
    // numbered(77, 1) reuses number 1 but has a distinct size, so it cannot be mistaken for an
    // incoming datagram.
    run.sendInOnePass({numbered(77, 1)});
    std::vector<Bytes> arrived;
    std::size_t trains = 0;
    ASSERT_TRUE(peer.receive(arrived, trains));
    EXPECT_EQ(arrived, std::vector<Bytes>{numbered(77, 1)});
    run.runUntilReceived(sent.size());
    // Long after the pause, with nothing read since: a datagram alone.
    run.io.run_for(std::chrono::milliseconds(50));
    send(1);
    run.runUntilReceived(sent.size());
    send(6);
    run.runUntilReceived(sent.size());
    EXPECT_EQ(run.received, sent);
    EXPECT_EQ(run.failure, "");
}

TEST(UdpLink, ClosingOrDroppingAPausedLinkClosesItsSocket) {
    // Closing and then dropping, or dropping alone, must each leave the descriptor closed.
    for (const bool closeFirst : {true, false}) {
        Peer peer;
        int socket = -1;
        {
            UdpLinkRun run(peer);
            socket = run.socket();
            for (std::size_t i = 0; i < 4; ++i) peer.send(numbered(50, i));
            run.runUntilReceived(4);
            ASSERT_EQ(run.received.size(), 4u);
            if (closeFirst) {
                run.link->close();
                // fcntl on a closed descriptor returns -1.
                EXPECT_EQ(::fcntl(socket, F_GETFD), -1) << "closed at once";
                peer.send(numbered(50, 4));
                run.io.run_for(std::chrono::milliseconds(200));
                EXPECT_EQ(run.received.size(), 4u) << "nothing is read after closing";
            }
            run.link.reset();
        }
        // Leaving the block destroys `run`: the link first, then its loop.
        EXPECT_EQ(::fcntl(socket, F_GETFD), -1) << (closeFirst ? "closed" : "dropped with its loop");
    }
}

TEST(TcpLink, PacketsCrossTheStreamWholeAndInOrderBothWays) {
    asio::io_context io;
    // Port 0 lets the kernel choose the port, which local_endpoint() reports.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket server(io);
    bool accepted = false;
    bool opened = false;
    std::vector<Bytes> received;
    std::size_t countedOut = 0;
    std::size_t countedIn = 0;
    acceptor.async_accept(server, [&](asio::error_code error) { accepted = !error; });
    LinkCallbacks callbacks;
    callbacks.opened = [&] { opened = true; };
    callbacks.received = [&](std::span<const std::uint8_t> packet) { received.emplace_back(packet.begin(), packet.end()); };
    callbacks.countIn = [&](std::size_t bytes) { countedIn += bytes; };
    callbacks.countOut = [&](std::size_t bytes) { countedOut += bytes; };
    const auto link = Link::create(io, Protocol::tcp, std::move(callbacks));
    link->open(asio::ip::make_address("127.0.0.1"), acceptor.local_endpoint().port());
    const auto runUntil = [&](const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < until) io.run_one_for(std::chrono::milliseconds(100));
    };
    runUntil([&] { return opened && accepted; });
    ASSERT_TRUE(opened && accepted);

    std::vector<std::size_t> sizes;
    // Sizes run from 1 to 2000; for example, i = 20 gives 2620 % 2000 + 1 = 621.
    for (std::size_t i = 0; i < 300; ++i) sizes.push_back(1 + (i * 131) % 2000);
    const std::vector<Bytes> packets = numberedAll(sizes);
    Bytes stream;
    // The expected byte stream is framed by the same function the link is expected to use.
    for (const Bytes& packet : packets) ASSERT_TRUE(appendTcpFrame(packet, stream));
    // Sent in several passes, so that frames queue behind a write under way.
    for (std::size_t first = 0; first < packets.size(); first += 50) {
        // Six handlers of 50 packets each; a later handler's sends arrive while an earlier write
        // may still be pending.
        asio::post(io, [&, first] {
            for (std::size_t i = first; i < std::min(first + 50, packets.size()); ++i) link->send(packets[i]);
        });
    }
    // countOut is compared with the framed stream, so it counts length prefixes as well as
    // payload.
    runUntil([&] { return countedOut == stream.size(); });
    EXPECT_EQ(countedOut, stream.size());
    Bytes arrived(stream.size());
    // Reads synchronously until all the bytes counted as sent have arrived.
    asio::read(server, asio::buffer(arrived));
    EXPECT_EQ(arrived, stream);

    // The server's stream in small pieces: each packet is handed over whole.
    for (std::size_t offset = 0; offset < stream.size(); offset += 7) {
        // 7-byte writes split frames and their length prefixes across reads.
        asio::write(server, asio::buffer(stream.data() + offset, std::min<std::size_t>(7, stream.size() - offset)));
    }
    runUntil([&] { return received.size() == packets.size(); });
    EXPECT_EQ(received, packets);
    // countIn likewise counts framed bytes, prefixes included.
    EXPECT_EQ(countedIn, stream.size());
}

}  // namespace
}  // namespace ovpn::transport
