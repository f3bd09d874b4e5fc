/*
 * Works out and checks the name given in EHLO. defaultEhloName goes from the best answer to the
 * weakest: the host name if it is fully qualified, the resolver's canonical name, the literal of
 * the outgoing address, and at last the loopback literal. The checks look at spelling alone and
 * ask no network, whereas finding the default may block on name lookups.
 */
#include "sending/EhloName.h"

#include "tables/FileIo.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sending {

namespace {

// isDomain accepts a single label such as "mailhost"; the dot is asked for here so that a short
// host name leads on to the next source.
bool isFullyQualified(std::string_view name) {
    return name.find('.') != std::string_view::npos && isDomain(name);
}

} // namespace

// The local address a connection to host:port would leave from: a datagram socket connected
// there sends nothing but is given the route's source address.
std::string localAddressLiteral(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    std::string bare = host;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    if (::getaddrinfo(bare.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return {};
    // Stays empty when the socket, the connect or the address query fails; defaultEhloName then
    // uses its loopback literal.
    std::string literal;
    const tables::fileio::Fd fd(::socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.valid() && ::connect(fd.get(), found->ai_addr, found->ai_addrlen) == 0) {
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        char text[INET6_ADDRSTRLEN] = {};
        if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length) == 0) {
            if (local.ss_family == AF_INET &&
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&local)->sin_addr, text, sizeof text))
                literal = std::string("[") + text + "]";
            else if (local.ss_family == AF_INET6 &&
                     inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr, text, sizeof text))
                literal = std::string("[IPv6:") + text + "]";
        }
    }
    ::freeaddrinfo(found);
    return literal;
}

bool isDomain(std::string_view name) {
    if (name.empty() || name.size() > 255)
        return false;
    // The bound includes name.size() so that a trailing dot is caught: in "a.b." the last pass
    // starts at 4, finds an empty label and refuses the name. For "a.b" start ends at 4, past the
    // size of 3, and the loop stops.
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t end = name.find('.', start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view label = name.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label) {
            // Plain ASCII ranges keep the answer independent of the locale.
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
                return false;
        }
        start = end + 1;
    }
    return true;
}

bool isAddressLiteral(std::string_view name) {
    if (name.size() < 3 || name.front() != '[' || name.back() != ']')
        return false;
    // The C functions below need a terminated string, which a string_view does not promise.
    std::string inner(name.substr(1, name.size() - 2));
    unsigned char buffer[sizeof(in6_addr)];
    // The tag may be in any case and is skipped before parsing: "[IPv6:::1]" is tested as "::1".
    // Without the tag only IPv4 is tried, so "[::1]" is refused.
    if (inner.size() > 5 && ::strncasecmp(inner.c_str(), "IPv6:", 5) == 0)
        return inet_pton(AF_INET6, inner.c_str() + 5, buffer) == 1;
    return inet_pton(AF_INET, inner.c_str(), buffer) == 1;
}

bool isEhloName(std::string_view name) {
    return isDomain(name) || isAddressLiteral(name);
}

std::string defaultEhloName(const std::string& host, int port) {
    char name[256] = {};
    // One byte less than the buffer is offered, so the name stays terminated even if the system
    // cuts it short.
    if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') {
        if (isFullyQualified(name))
            return name;
        addrinfo hints{};
        hints.ai_flags = AI_CANONNAME;
        addrinfo* found = nullptr;
        if (::getaddrinfo(name, nullptr, &hints, &found) == 0 && found) {
            // Copied before the list is freed, since ai_canonname belongs to it.
            std::string canonical = found->ai_canonname ? found->ai_canonname : "";
            ::freeaddrinfo(found);
            if (isFullyQualified(canonical))
                return canonical;
        }
    }
    std::string literal = localAddressLiteral(host, port);
    return literal.empty() ? std::string("[127.0.0.1]") : literal;
}

} // namespace sending
