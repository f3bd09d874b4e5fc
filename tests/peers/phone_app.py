#!/usr/bin/env python3
"""A stand-in for the SMS gateway app's local HTTP server on an Android phone, on 127.0.0.1.

It follows the app's documented API: HTTP basic auth on every request, POST /message with
{"id", "textMessage": {"text"}, "phoneNumbers": [...]} answered 202 with the message's state,
GET /message/<id> answered with its state or 404. States move Pending -> Processed -> Sent ->
Delivered as time passes (--step-ms apart); a number listed with --fail-number ends Failed.

Test knobs: --refuse-number N answers 400 for that number; --away-after K closes the server
(the phone goes away) after K messages were taken; --stall-after-take K takes the K-th message
and then never answers that request; --tls CERT KEY serves HTTPS; --state-file F gives every
message the state the file names (Pending while it names none), so a test moves the states.

Every request is appended to --log as one JSON line; the messages are kept in --store, so a
peer started again on the same store still knows them. The chosen port is printed as
"READY <port>" once the server listens.
"""
import argparse
import base64
import http.server
import json
import os
import random
import socket
import ssl
import sys
import threading
import time

p = argparse.ArgumentParser()
p.add_argument("--user", default="sms")
p.add_argument("--password", default="secret")
p.add_argument("--log", required=True)
p.add_argument("--store", default="", help="empty: kept in memory only")
p.add_argument("--step-ms", type=int, default=0, help="0: every message is Delivered at once")
p.add_argument("--fail-number", action="append", default=[])
p.add_argument("--refuse-number", action="append", default=[])
p.add_argument("--away-after", type=int, default=0)
p.add_argument("--stall-after-take", type=int, default=0)
p.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
p.add_argument("--quiet-log", action="store_true", help="log nothing (benchmarks)")
p.add_argument("--state-file", default="")
p.add_argument("--port", type=int, default=0, help="0: a free one of 20000..32000")
args = p.parse_args()

lock = threading.Lock()
messages = {}
if args.store and os.path.exists(args.store):
    with open(args.store) as f:
        messages = json.load(f)
taken = 0
STATES = ["Pending", "Processed", "Sent", "Delivered"]


def save():
    if not args.store:
        return
    with open(args.store + ".new", "w") as f:
        json.dump(messages, f)
    os.replace(args.store + ".new", args.store)


def log(entry):
    if args.quiet_log:
        return
    with open(args.log, "a") as f:
        f.write(json.dumps(entry) + "\n")


def state_of(m):
    if args.state_file:
        try:
            with open(args.state_file) as f:
                named = f.read().strip()
        except OSError:
            named = ""
        return named if named in STATES + ["Failed"] else "Pending"
    if args.step_ms <= 0:
        steps = 3
    else:
        steps = int((time.time() - m["created"]) * 1000 // args.step_ms)
    if steps >= 3 and m["phoneNumbers"][0] in args.fail_number:
        return "Failed"
    return STATES[min(steps, 3)]


def view(id, m):
    state = state_of(m)
    return {"id": id, "state": state,
            "recipients": [{"phoneNumber": n, "state": state} for n in m["phoneNumbers"]]}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, *a):
        pass

    def answer(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def authorised(self):
        expected = "Basic " + base64.b64encode(f"{args.user}:{args.password}".encode()).decode()
        if self.headers.get("Authorization") == expected:
            return True
        self.answer(401, {"message": "Unauthorized"})
        return False

    def do_GET(self):
        log({"method": "GET", "path": self.path})
        if not self.authorised():
            return
        if not self.path.startswith("/message/"):
            return self.answer(404, {"message": "Not found"})
        id = self.path[len("/message/"):]
        with lock:
            m = messages.get(id)
            if m is None:
                return self.answer(404, {"message": "Message not found"})
            self.answer(200, view(id, m))

    def do_POST(self):
        global taken
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length)
        try:
            body = json.loads(raw)
        except ValueError:
            body = None
        log({"method": "POST", "path": self.path, "body": body})
        if not self.authorised():
            return
        if self.path != "/message" or not isinstance(body, dict):
            return self.answer(400, {"message": "Bad request"})
        numbers = body.get("phoneNumbers")
        text = (body.get("textMessage") or {}).get("text")
        if not numbers or not isinstance(text, str):
            return self.answer(400, {"message": "phoneNumbers and textMessage.text are required"})
        if numbers[0] in args.refuse_number:
            return self.answer(400, {"message": "invalid phone number " + numbers[0]})
        id = body.get("id") or "".join(random.choice("abcdefghij") for _ in range(21))
        with lock:
            if id in messages:
                return self.answer(409, {"message": "message with this id already exists"})
            messages[id] = {"phoneNumbers": numbers, "text": text, "created": time.time()}
            save()
            taken += 1
            log({"event": "taken", "id": id, "number": numbers[0], "text": text})
            stall = args.stall_after_take and taken == args.stall_after_take
            away = args.away_after and taken >= args.away_after
            reply = view(id, messages[id])
        if stall:
            time.sleep(3600)
        self.answer(202, reply)
        if away:
            self.wfile.flush()
            os._exit(0)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def bind():
    if args.port:
        return Server(("127.0.0.1", args.port), Handler)
    for _ in range(200):
        port = random.randint(20000, 32000)
        try:
            return Server(("127.0.0.1", port), Handler)
        except OSError:
            continue
    sys.exit("no free port")


server = bind()
if args.tls:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.tls[0], args.tls[1])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("READY", server.server_address[1], flush=True)
server.serve_forever()
