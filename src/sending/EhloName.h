#pragma once

#include <string>
#include <string_view>

namespace sending {

// A domain by RFC 5321: labels of letters, digits and inner hyphens, joined by single dots.
bool isDomain(std::string_view name);
// "[192.0.2.1]" or "[IPv6:2001:db8::1]".
bool isAddressLiteral(std::string_view name);
// What EHLO may carry: a domain or an address literal.
bool isEhloName(std::string_view name);

// The literal of the local address a connection to host:port leaves from; empty when the
// host cannot be resolved.
std::string localAddressLiteral(const std::string& host, int port);

// The name this host gives in EHLO when it talks to host:port: its fully qualified name, or,
// when it has none, the address literal of the local end ("[127.0.0.1]").
std::string defaultEhloName(const std::string& host, int port);

} // namespace sending
