#!/usr/bin/python3
"""A small SMTP server for the tests, on 127.0.0.1, built on aiosmtpd.

It records every command line, every raw chunk received and every accepted
message in a JSON-lines log (bytes as hex), and can be told to misbehave:
refuse the greeting, EHLO/HELO, MAIL, RCPT or the end of DATA, require AUTH,
drop the connection in the middle of DATA, stall after a command, speak
STARTTLS or implicit TLS with a self-signed certificate made on the spot; and
act as strict servers do: offer PIPELINING or no AUTH or no 8BITMIME, refuse
an EHLO name that is not fully qualified, close a connection after so many
messages with 421, refuse a recipient for now (450) after so many messages,
or take its time over each message; refuse a command that comes before the reply
to the one before it when PIPELINING is not offered, answer DATA with 354 after
every recipient was refused, hang up after so many refusals, answer 421 to the
end of one message's text, limit how fast messages come, and check an EHLO name
by the domain grammar or take address literals only.

The chosen port goes to the first line of stdout, or to --port-file.
Arguments are taken as bytes (os.fsencode), so windows-1251 user names,
passwords and addresses given on the command line arrive unchanged.
"""

import argparse
import asyncio
import base64
import ipaddress
import json
import logging
import os
import re
import signal
import time
import ssl
import subprocess
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

STALL_POINTS = ("GREETING", "EHLO", "HELO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA", "DATA-END", "RSET",
                "NOOP", "QUIT")


def parse_args():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--port", type=int, default=0, help="port to listen on (0: any free one)")
    p.add_argument("--port-file", help="write the chosen port here instead of stdout")
    p.add_argument("--log", help="JSON-lines log of connections, commands, raw bytes and messages")
    p.add_argument("--require-auth", metavar="USER:PASSWORD", help="AUTH required before MAIL")
    p.add_argument("--auth-mechanisms", default="LOGIN,PLAIN", help="offered mechanisms, e.g. PLAIN")
    p.add_argument("--refuse-greeting", action="store_true", help="greet with 554")
    p.add_argument("--refuse-helo", action="store_true", help="refuse both EHLO and HELO")
    p.add_argument("--refuse-mail", metavar="ADDRESS", help="refuse MAIL FROM this address ('*': any)")
    p.add_argument("--refuse-rcpt", metavar="ADDRESS", help="refuse RCPT TO this address ('*': any)")
    p.add_argument("--refuse-data-end", metavar="ADDRESS",
                   help="refuse the end of DATA of messages to this address ('*': any)")
    p.add_argument("--drop-in-data", action="store_true", help="close the connection while the message comes in")
    p.add_argument("--stall-after", choices=STALL_POINTS, help="never answer at this point")
    p.add_argument("--close-after-message", action="store_true",
                   help="after accepting a message, send 421 and close the connection")
    p.add_argument("--multiline", action="store_true",
                   help="answer MAIL, RCPT and the end of DATA with two-line replies")
    p.add_argument("--no-8bitmime", action="store_true", help="leave 8BITMIME out of the EHLO reply")
    p.add_argument("--no-auth", action="store_true", help="offer no AUTH at all")
    p.add_argument("--pipelining", action="store_true", help="offer PIPELINING")
    p.add_argument("--require-fqdn-helo", action="store_true",
                   help="refuse an EHLO/HELO name without a dot that is no address literal")
    p.add_argument("--max-per-connection", type=int, default=0,
                   help="after this many messages on one connection, answer MAIL with 421 and close")
    p.add_argument("--rate-limit", type=int, default=0,
                   help="after every this many accepted messages, refuse the next RCPT once with 450")
    p.add_argument("--strict-turns", action="store_true",
                   help="without PIPELINING, a command before the reply to the last one gets 554 and the line closes")
    p.add_argument("--data-without-rcpt", action="store_true",
                   help="answer DATA with 354 even when every recipient was refused, then refuse the text")
    p.add_argument("--hard-error-limit", type=int, default=0,
                   help="after this many 5xx replies on one connection, say 421 and close")
    p.add_argument("--421-at-data-end", dest="data_end_421", type=int, default=0,
                   help="answer the end of the text of this message (counted from 1) with 421 and close, once")
    p.add_argument("--554-at-data-end", dest="data_end_554", type=int, default=0,
                   help="refuse the text of this message (counted from 1) for good, once")
    p.add_argument("--mail-421", metavar="TEXT", help="answer every MAIL with 421 TEXT and close")
    p.add_argument("--mail-421-on", metavar="N,N,...", default="",
                   help="on these connections (counted from 1) answer every MAIL with 421 and close")
    p.add_argument("--min-interval", type=float, default=0,
                   help="a MAIL sooner than this many seconds after the last accepted one: 421 and close")
    p.add_argument("--strict-helo", action="store_true",
                   help="refuse an EHLO/HELO name that is neither a domain by RFC 5321 nor an address literal")
    p.add_argument("--helo-literal-only", action="store_true",
                   help="refuse every EHLO/HELO name but an address literal, as a verifying server does")
    p.add_argument("--slow-data-end", type=float, default=0, help="seconds to wait before accepting a message")
    p.add_argument("--starttls", action="store_true", help="offer STARTTLS")
    p.add_argument("--require-starttls", action="store_true",
                   help="answer every command but EHLO, STARTTLS and QUIT with 530 until STARTTLS")
    p.add_argument("--implicit-tls", action="store_true", help="TLS from the first byte")
    p.add_argument("--cert-dir", help="folder with cert.pem and key.pem; made there when missing")
    return p.parse_args()


def as_bytes(text):
    return None if text is None else os.fsencode(text)


class Log:
    def __init__(self, path):
        self._file = open(path, "a", encoding="ascii") if path else None

    def write(self, event, conn, **fields):
        if self._file is None:
            return
        record = {"event": event, "conn": conn}
        for key, value in fields.items():
            record[key] = value.hex() if isinstance(value, (bytes, bytearray)) else value
        self._file.write(json.dumps(record) + "\n")
        self._file.flush()


def make_certificate(folder):
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    if os.path.exists(cert) and os.path.exists(key):
        return cert, key
    os.makedirs(folder, exist_ok=True)
    try:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "2", "-subj", "/CN=localhost", "-keyout", key, "-out", cert,
                        "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)
    except (OSError, subprocess.CalledProcessError):
        make_certificate_in_python(cert, key)
    return cert, key


def make_certificate_in_python(cert, key):
    import datetime
    import ipaddress
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    private = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost")])
    now = datetime.datetime.utcnow()
    certificate = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
                   .public_key(private.public_key()).serial_number(x509.random_serial_number())
                   .not_valid_before(now - datetime.timedelta(hours=1))
                   .not_valid_after(now + datetime.timedelta(days=2))
                   .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
                   .add_extension(x509.SubjectAlternativeName([x509.DNSName("localhost"),
                                                               x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
                                  critical=False)
                   .sign(private, hashes.SHA256()))
    with open(key, "wb") as f:
        f.write(private.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))
    with open(cert, "wb") as f:
        f.write(certificate.public_bytes(serialization.Encoding.PEM))


def matches(option, address):
    return option is not None and (option == b"*" or option == address)


async def forever():
    await asyncio.Event().wait()


def fully_qualified(name):
    return name.startswith("[") or "." in name.strip(".")


LABEL = re.compile(r"^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?$")


def address_literal(name):
    if not (name.startswith("[") and name.endswith("]")):
        return False
    inner = name[1:-1]
    try:
        if inner.lower().startswith("ipv6:"):
            ipaddress.IPv6Address(inner[5:])
        else:
            ipaddress.IPv4Address(inner)
        return True
    except ValueError:
        return False


def valid_helo(name):
    if address_literal(name):
        return True
    return 0 < len(name) <= 255 and all(LABEL.match(label) for label in name.split("."))


def helo_refusal(opts, verb, hostname):
    if opts.refuse_helo:
        return "550 5.7.1 {} refused by policy".format(verb)
    if opts.require_fqdn_helo and not fully_qualified(hostname):
        return "504 5.5.2 <{}>: Helo command rejected: need fully-qualified hostname".format(hostname)
    if opts.strict_helo and not valid_helo(hostname):
        return "501 5.5.2 <{}>: Helo command rejected: Invalid name".format(hostname)
    if opts.helo_literal_only and not address_literal(hostname):
        return "550 5.7.1 <{}>: Helo command rejected: the name does not verify".format(hostname)
    return None


class Handler:
    def __init__(self, opts, log):
        self.opts = opts
        self.log = log
        self.accepted = 0
        self.rate_refused = False
        self.data_ends = 0
        self.last_mail = None

    def reply(self, code, text, more):
        if not self.opts.multiline:
            return "{} {}".format(code, text)
        return "{}-{}\r\n{} {}".format(code, text, code, more)

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        refusal = helo_refusal(self.opts, "EHLO", hostname)
        if refusal:
            return [refusal]
        session.host_name = hostname
        if self.opts.no_8bitmime:
            responses = [r for r in responses if r[4:] != "8BITMIME"]
        if self.opts.no_auth:
            responses = [r for r in responses if not r[4:].startswith("AUTH")]
        if self.opts.pipelining:
            responses.insert(len(responses) - 1, "250-PIPELINING")
        return responses

    async def handle_HELO(self, server, session, envelope, hostname):
        refusal = helo_refusal(self.opts, "HELO", hostname)
        if refusal:
            return refusal
        session.host_name = hostname
        return "250 {}".format(server.hostname)

    async def handle_MAIL(self, server, session, envelope, address, options):
        if self.opts.max_per_connection and server.messages >= self.opts.max_per_connection:
            server.close_after_421 = True
            return "421 4.7.0 Too many messages in this connection"
        if self.opts.mail_421:
            server.close_after_421 = True
            return "421 " + self.opts.mail_421
        if str(server.conn_id) in self.opts.mail_421_on.split(","):
            server.close_after_421 = True
            return "421 4.3.2 Try again later"
        now = time.monotonic()
        if self.opts.min_interval and self.last_mail is not None and now - self.last_mail < self.opts.min_interval:
            server.close_after_421 = True
            return "421 4.7.0 Sending rate too high, slow down"
        self.last_mail = now
        if matches(self.opts.refuse_mail, os.fsencode(address)):
            return self.reply(550, "5.7.1 Sender <{}> refused".format(address), "5.7.1 Ask the postmaster")
        envelope.mail_from = address
        envelope.mail_options.extend(options)
        return self.reply(250, "OK", "Sender accepted")

    async def handle_RCPT(self, server, session, envelope, address, options):
        if matches(self.opts.refuse_rcpt, os.fsencode(address)):
            return self.reply(550, "5.1.1 Recipient <{}> unknown".format(address), "5.1.1 Check the address")
        if self.opts.rate_limit and self.accepted and self.accepted % self.opts.rate_limit == 0 \
                and not self.rate_refused:
            self.rate_refused = True
            return "450 4.7.1 Error: too many recipients from 127.0.0.1"
        envelope.rcpt_tos.append(address)
        return self.reply(250, "OK", "Recipient accepted")

    async def handle_DATA(self, server, session, envelope):
        if self.opts.stall_after == "DATA-END":
            await forever()
        if any(matches(self.opts.refuse_data_end, os.fsencode(r)) for r in envelope.rcpt_tos):
            return self.reply(554, "5.7.1 Message refused as spam", "5.7.1 Try again later")
        self.data_ends += 1
        if self.data_ends == self.opts.data_end_554:
            return "554 5.7.1 Message refused as spam"
        if self.data_ends == self.opts.data_end_421:
            server.close_after_421 = True
            return "421 4.3.0 Service shutting down, message not taken"
        if self.opts.slow_data_end:
            await asyncio.sleep(self.opts.slow_data_end)
        self.accepted += 1
        self.rate_refused = False
        server.messages += 1
        self.log.write("message", server.conn_id, mail_from=os.fsencode(envelope.mail_from),
                       rcpt_to=b",".join(os.fsencode(r) for r in envelope.rcpt_tos),
                       options=" ".join(envelope.mail_options).encode(), data=envelope.original_content)
        if self.opts.close_after_message:
            server.close_after_reply = True
        return self.reply(250, "2.0.0 Message accepted", "2.0.0 Queued")


class RecordingSMTP(SMTP):
    connections = 0

    def __init__(self, opts, log, handler, **kwargs):
        super().__init__(handler, **kwargs)
        RecordingSMTP.connections += 1
        self.conn_id = RecordingSMTP.connections
        self.opts = opts
        self.log = log
        self.pending = b""
        self.in_data = False
        self.close_after_reply = False
        self.close_after_421 = False
        self.messages = 0
        self.hard_errors = 0
        self.awaiting_reply = True  # the greeting is due first
        self.out_of_turn = False
        stall = opts.stall_after
        if stall in self._smtp_methods:
            self._smtp_methods[stall] = self._stall

    async def _stall(self, arg):
        await forever()

    def connection_made(self, transport):
        if self.transport is None:
            self.log.write("connect", self.conn_id)
        super().connection_made(transport)

    def connection_lost(self, error):
        self.log.write("disconnect", self.conn_id)
        super().connection_lost(error)

    def data_received(self, data):
        self.log.write("wire", self.conn_id, bytes=data)
        self.pending += data
        while b"\n" in self.pending:
            line, self.pending = self.pending.split(b"\n", 1)
            line = line.rstrip(b"\r")
            if self.in_data:
                if line == b".":
                    self.in_data = False
                    self.awaiting_reply = True
                elif self.opts.drop_in_data:
                    self.drop()
                    return
            else:
                self.log.write("command", self.conn_id, line=line)
                if self.awaiting_reply and self.opts.strict_turns and not self.opts.pipelining:
                    # What a server that does not pipeline does with a client that does not wait.
                    self.log.write("out-of-turn", self.conn_id, line=line)
                    self.out_of_turn = True
                    self.transport.write(b"554 5.5.0 Error: SMTP protocol synchronization\r\n")
                    self.transport.close()
                    return
                self.awaiting_reply = True
                if line.upper().startswith(b"AUTH PLAIN "):
                    self.log.write("auth-plain", self.conn_id, decoded=base64.b64decode(line[11:] + b"=="))
        super().data_received(data)

    def drop(self):
        transport = self._original_transport or self.transport
        if transport is not None:
            transport.abort()

    async def push(self, status):
        text = status if isinstance(status, str) else status.decode("ascii", "replace")
        if self.out_of_turn:
            return
        if text.startswith("354"):
            self.in_data = True
        last = text.split("\r\n")[-1]
        if len(last) == 3 or last[3:4] == " ":
            self.awaiting_reply = False
        await super().push(status)
        if text.startswith("5"):
            self.hard_errors += 1
            if self.opts.hard_error_limit and self.hard_errors >= self.opts.hard_error_limit:
                await super().push("421 4.7.0 peer.test Error: too many errors")
                self.transport.close()
                return
        if self.close_after_421 and text.startswith("421"):
            self.close_after_421 = False
            self.transport.close()
            return
        if self.close_after_reply and text.startswith("250"):
            self.close_after_reply = False
            await super().push("421 4.3.2 Service shutting down, closing channel")
            self.transport.close()

    async def auth_PLAIN(self, _, args):
        # The response must be exactly NUL, user, NUL, password: no authorisation identity.
        if len(args) == 2:
            try:
                decoded = base64.b64decode(args[1].encode(), validate=True)
            except ValueError:
                decoded = b""
            if not decoded.startswith(b"\0") or decoded.count(b"\0") != 2:
                await self.push("535 5.7.8 Authentication credentials invalid")
                return AuthResult(success=False, handled=True)
        return await super().auth_PLAIN(_, args)

    async def smtp_DATA(self, arg):
        envelope = self.envelope
        if not (self.opts.data_without_rcpt and envelope.mail_from and not envelope.rcpt_tos):
            return await super().smtp_DATA(arg)
        # A pipelining server answers DATA before it knows that no recipient is left, takes
        # the text and refuses it.
        await self.push("354 End data with <CR><LF>.<CR><LF>")
        lines = []
        while True:
            line = await self._reader.readline()
            if not line:
                return
            if line.rstrip(b"\r\n") == b".":
                break
            lines.append(line)
        self.log.write("empty-data", self.conn_id, data=b"".join(lines))
        self._set_rset_state()
        await self.push("554 5.5.1 Error: no valid recipients")

    async def _handle_client(self):
        if self.opts.stall_after == "GREETING":
            await forever()
        if not self.opts.refuse_greeting:
            return await super()._handle_client()
        await self.push("554 5.3.2 No SMTP service here")
        while self.transport is not None:
            line = await self._reader.readline()
            if not line:
                break
            if line.strip().upper() == b"QUIT":
                await self.push("221 Bye")
                self.transport.close()
                break
            await self.push("503 5.5.1 No SMTP service here")


def main():
    opts = parse_args()
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    opts.refuse_mail = as_bytes(opts.refuse_mail)
    opts.refuse_rcpt = as_bytes(opts.refuse_rcpt)
    opts.refuse_data_end = as_bytes(opts.refuse_data_end)
    log = Log(opts.log)

    context = None
    if opts.starttls or opts.implicit_tls:
        cert, key = make_certificate(opts.cert_dir or os.path.join(os.getcwd(), "smtp-peer-cert"))
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)

    kwargs = {"hostname": "peer.test", "auth_require_tls": bool(opts.starttls)}
    if opts.starttls:
        kwargs["tls_context"] = context
    if opts.require_starttls:
        kwargs["require_starttls"] = True
    if opts.require_auth:
        user, _, password = as_bytes(opts.require_auth).partition(b":")
        offered = {m.strip().upper() for m in opts.auth_mechanisms.split(",") if m.strip()}
        kwargs["auth_required"] = True
        kwargs["auth_exclude_mechanism"] = [m for m in ("LOGIN", "PLAIN") if m not in offered]

        def authenticator(server, session, envelope, mechanism, auth_data):
            good = isinstance(auth_data, LoginPassword) and auth_data == (user, password)
            return AuthResult(success=good, handled=False)

        kwargs["authenticator"] = authenticator

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    handler = Handler(opts, log)
    server = loop.run_until_complete(
        loop.create_server(lambda: RecordingSMTP(opts, log, handler, loop=loop, **kwargs), "127.0.0.1", opts.port,
                           ssl=context if opts.implicit_tls else None))
    port = server.sockets[0].getsockname()[1]
    if opts.port_file:
        with open(opts.port_file + ".tmp", "w") as f:
            f.write("{}\n".format(port))
        os.replace(opts.port_file + ".tmp", opts.port_file)
    else:
        sys.stdout.write("{}\n".format(port))
        sys.stdout.flush()

    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    loop.add_signal_handler(signal.SIGINT, loop.stop)
    loop.run_forever()


if __name__ == "__main__":
    main()
