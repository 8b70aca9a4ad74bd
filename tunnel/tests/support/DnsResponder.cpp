/*
 * A UDP DNS responder for tests. start() creates an eventfd and launches a thread that enters the
 * named network namespace and binds port 53. start() then blocks on a promise until the thread
 * reports either success or an error text. On success the thread runs serve(), which parses each
 * query with questionOf, records each new name under mutex_, and sends back the reply built by
 * answerTo. The destructor writes to the eventfd to end serve() and then joins the thread. names()
 * copies the list under the same mutex.
 */
#include "tunnel/tests/support/DnsResponder.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <future>
#include <optional>
#include <span>

namespace quorvi::tunnel::testing {
namespace {

// The fixed DNS header: id, two flag bytes, and four 16-bit section counts.
constexpr std::size_t kHeaderSize = 12;
constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kClassIn = 1;

// Big-endian read. The caller must have checked that at + 1 lies inside bytes.
std::uint16_t readU16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void appendU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

struct Question {
    std::string name;
    std::uint16_t type = 0;
    std::size_t end = 0;  // offset just past the question
};

// One question of class IN in a query, its name uncompressed.
std::optional<Question> questionOf(std::span<const std::uint8_t> query) {
    // Refuses messages shorter than a header, responses (the QR bit, top bit of the third byte),
    // and any question count other than one.
    if (query.size() < kHeaderSize || (query[2] & 0x80) != 0 || readU16(query, 4) != 1) return std::nullopt;
    Question question;
    std::size_t at = kHeaderSize;
    for (;;) {
        if (at >= query.size()) return std::nullopt;
        // Each label starts with its length byte, and a zero length ends the name. For example, 1
        // 'a' 7 'example' 0 gives "a.example".
        const std::size_t length = query[at++];
        if (length == 0) break;
        // Top bits 0xc0 mark a compression pointer or a reserved label type, which are not
        // followed. A label running past the message, or one that would take the name text past
        // 253 characters, is refused too.
        if ((length & 0xc0) != 0 || at + length > query.size() || question.name.size() + length > 253) return std::nullopt;
        if (!question.name.empty()) question.name += '.';
        for (std::size_t i = 0; i < length; ++i) {
            // Lowercased, so names() holds one entry for a name however its letters are cased.
            question.name += static_cast<char>(std::tolower(query[at + i]));
        }
        at += length;
    }
    // Needs the 2-byte type and the 2-byte class after the name. Only class IN is accepted.
    if (at + 4 > query.size() || readU16(query, at + 2) != kClassIn) return std::nullopt;
    question.type = readU16(query, at);
    // end lets answerTo copy the question section byte for byte.
    question.end = at + 4;
    return question;
}

// The answer to `query`, which `question` was read from.
std::vector<std::uint8_t> answerTo(std::span<const std::uint8_t> query, const Question& question,
                                   const std::array<std::uint8_t, 4>& answer) {
    // Only type A gets an answer record. Any other type gets a reply with zero answers.
    const bool withRecord = question.type == kTypeA;
    std::vector<std::uint8_t> reply{query[0], query[1]};
    // A response with the query's opcode and recursion wish, authoritative, recursion available,
    // no error.
    reply.push_back(static_cast<std::uint8_t>(0x80 | (query[2] & 0x79) | 0x04));
    // Of the first flags byte, mask 0x79 keeps the query's opcode bits and RD. This second byte
    // sets RA and leaves RCODE at zero.
    reply.push_back(0x80);
    // QDCOUNT 1, ANCOUNT 1 or 0, no authority or additional records.
    for (const std::uint16_t count : {1, withRecord ? 1 : 0, 0, 0}) appendU16(reply, count);
    // Copies the question (name, type and class) exactly as the query sent it.
    reply.insert(reply.end(), query.begin() + kHeaderSize, query.begin() + static_cast<std::ptrdiff_t>(question.end));
    if (withRecord) {
        // 0xc000 | 12 is a compression pointer to offset 12, where the question's name begins
        // right after the header.
        appendU16(reply, 0xc000 | kHeaderSize);  // the question's name
        appendU16(reply, kTypeA);
        appendU16(reply, kClassIn);
        // The 32-bit TTL written as two halves, 0 then 60: sixty seconds.
        for (const std::uint16_t half : {0, 60}) appendU16(reply, half);  // TTL
        // RDLENGTH 4, followed by the four address bytes.
        appendU16(reply, 4);
        reply.insert(reply.end(), answer.begin(), answer.end());
    }
    return reply;
}

}  // namespace

// Only while a thread exists: writing 1 to the eventfd wakes serve()'s poll so it returns, and the
// join must come before stop_ is closed because serve() polls it.
DnsResponder::~DnsResponder() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stop_, &one, sizeof one);
        thread_.join();
    }
    if (stop_ >= 0) ::close(stop_);
}

::testing::AssertionResult DnsResponder::start(const std::string& namespaceName) {
    // Created before the thread, so serve() always has it to poll.
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    if (stop_ < 0) return ::testing::AssertionFailure() << "eventfd: " << std::strerror(errno);
    std::promise<std::string> bound;
    auto outcome = bound.get_future();
    // bound lives in start()'s frame. start() waits in outcome.get() until the thread has set its
    // value, and the thread does not touch bound after that.
    thread_ = std::thread([this, namespaceName, &bound] {
        const std::string path = "/var/run/netns/" + namespaceName;
        const int ns = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // setns changes only the calling thread's network namespace, so the socket opened next
        // belongs to the test namespace.
        if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
            bound.set_value("cannot enter " + path + ": " + std::strerror(errno));
            if (ns >= 0) ::close(ns);
            return;
        }
        ::close(ns);
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The address is left zero (any address), so every address of the namespace is served.
        address.sin_port = htons(53);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            bound.set_value(std::string("cannot listen on port 53: ") + std::strerror(errno));
            if (fd >= 0) ::close(fd);
            return;
        }
        // An empty text tells start() that binding succeeded.
        bound.set_value({});
        serve(fd);
        ::close(fd);
    });
    const std::string failure = outcome.get();
    if (failure.empty()) return ::testing::AssertionSuccess();
    // On failure the thread has already returned, so this join ends at once. stop_ stays open for
    // the destructor.
    thread_.join();
    return ::testing::AssertionFailure() << failure;
}

void DnsResponder::serve(int socket) {
    for (;;) {
        pollfd ready[] = {{socket, POLLIN, 0}, {stop_, POLLIN, 0}};
        // EINTR goes round again. Any other poll error ends serving.
        if (::poll(ready, 2, -1) < 0 && errno != EINTR) return;
        // A stop signal ends serving even when a query is waiting.
        if ((ready[1].revents & POLLIN) != 0) return;
        if ((ready[0].revents & POLLIN) == 0) continue;
        std::uint8_t query[4096];
        sockaddr_in peer{};
        socklen_t peerSize = sizeof peer;
        const ssize_t got = ::recvfrom(socket, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&peer), &peerSize);
        // Receive errors and empty datagrams are skipped.
        if (got <= 0) continue;
        const std::span<const std::uint8_t> bytes(query, static_cast<std::size_t>(got));
        const auto question = questionOf(bytes);
        // Malformed queries get no reply.
        if (!question) continue;
        {
            std::lock_guard lock(mutex_);
            // A linear search keeps first-seen order with each name once.
            if (std::find(names_.begin(), names_.end(), question->name) == names_.end()) names_.push_back(question->name);
        }
        const auto reply = answerTo(bytes, *question, answer_);
        ::sendto(socket, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), peerSize);
    }
}

// Returns a copy taken under the lock, while the serving thread may still be appending.
std::vector<std::string> DnsResponder::names() const {
    std::lock_guard lock(mutex_);
    return names_;
}

}  // namespace quorvi::tunnel::testing
