# The REST side of the simulated network scanner: plain HTTP on port 80 and TLS on port 443 of the scanner's
# loopback address, on Python's own HTTP server. Driven by tests/support/os_test_netscanner_rest.cpp:
#   python3 -u os_test_netscanner_rest.py --address A --folder F --cert C --key K [--http P] [--https P]
# Commands come as JSON lines on standard input, each answered "ok" or "error <why>" on standard output;
# "ready" is printed once both ports listen. Every request is recorded, before it is answered, as one JSON line
# in F/requests.jsonl, with its body, byte for byte, in F/bodies/<n>. Standard input closing ends the server.
import argparse
import collections
import json
import os
import select
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

POLL_PATH = "api/scanner/event"


class Scanner:
    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Condition()
        self.fixed = {}  # (method, path) -> answer
        self.once = collections.defaultdict(collections.deque)  # (method, path) -> answers used once each
        self.events = collections.deque()
        self.seq = 0
        self.count = 0
        self.poll_hold_ms = None  # None: the request's Timeout
        self.poll_expired = {"status": 408, "body": "{\"Status\":\"Timeout\"}"}
        self.polls_waiting = 0
        os.makedirs(os.path.join(folder, "bodies"), exist_ok=True)
        open(os.path.join(folder, "requests.jsonl"), "w").close()

    def record(self, handler, path, query, body):
        with self.lock:
            number = self.count
            self.count += 1
            with open(os.path.join(self.folder, "bodies", str(number)), "wb") as out:
                out.write(body)
            line = {
                "n": number,
                "method": handler.command,
                "target": handler.path,
                "path": path,
                "query": query,
                "headers": [[k, v] for k, v in handler.headers.items()],
                "port": handler.server.server_address[1],
                "tls": handler.server.tls,
                "length": len(body),
                "time": time.monotonic(),
            }
            with open(os.path.join(self.folder, "requests.jsonl"), "a") as out:
                out.write(json.dumps(line) + "\n")
                out.flush()
            self.lock.notify_all()

    def answer_for(self, method, path):
        with self.lock:
            queue = self.once.get((method, path))
            if queue:
                return queue.popleft()
            return self.fixed.get((method, path))

    def take_event(self, gone, hold_s):
        """Waits for an event; returns its body, or None when the hold ran out or the client left."""
        end = time.monotonic() + hold_s
        with self.lock:
            self.polls_waiting += 1
            self.lock.notify_all()
            try:
                while True:
                    if self.events:
                        return self.events.popleft()
                    left = end - time.monotonic()
                    if left <= 0:
                        return None
                    self.lock.wait(min(left, 0.02))
                    # Events stay queued for the next poll when this one was cut by the client.
                    if gone():
                        return None
            finally:
                self.polls_waiting -= 1
                self.lock.notify_all()

    def command(self, text):
        order = json.loads(text)
        op = order.get("op")
        with self.lock:
            if op == "answer":
                key = (order["method"], order["path"])
                answer = {k: order[k] for k in ("status", "body", "contentType", "delayMs", "close") if k in order}
                if order.get("once"):
                    self.once[key].append(answer)
                else:
                    self.fixed[key] = answer
            elif op == "forget":
                key = (order["method"], order["path"])
                self.fixed.pop(key, None)
                self.once.pop(key, None)
            elif op == "event":
                if "body" in order:
                    self.events.append(order["body"])
                else:
                    self.seq += 1
                    self.events.append(json.dumps({"EventSeqNum": str(self.seq), "Event": str(order["button"])}, separators=(",", ":")))
            elif op == "poll":
                self.poll_hold_ms = order.get("holdMs")
                if "expiredStatus" in order:
                    self.poll_expired = {"status": order["expiredStatus"], "body": order.get("expiredBody", "")}
            elif op == "clear":
                open(os.path.join(self.folder, "requests.jsonl"), "w").close()
            else:
                raise ValueError("unknown op " + str(op))
            self.lock.notify_all()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VtxScanner/1.0"

    def log_message(self, fmt, *args):
        pass

    def client_gone(self):
        # During a long poll the client sends nothing; anything readable is its close (or a TLS close alert).
        try:
            readable, _, _ = select.select([self.connection], [], [], 0)
            return bool(readable)
        except (OSError, ValueError):
            return True

    def send(self, status, body, content_type="application/json", close=False):
        data = body.encode("utf-8", "surrogateescape") if isinstance(body, str) else body
        try:
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            if close:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(data)
            self.wfile.flush()
        except (OSError, ssl.SSLError):
            self.close_connection = True

    def handle_any(self):
        scanner = self.server.scanner
        split = urllib.parse.urlsplit(self.path)
        path = split.path.lstrip("/")
        query = split.query
        length = int(self.headers.get("Content-Length") or 0)
        body = b""
        while len(body) < length:
            chunk = self.rfile.read(length - len(body))
            if not chunk:
                break
            body += chunk
        scanner.record(self, path, query, body)
        answer = scanner.answer_for(self.command, path)
        if answer is None and self.command == "GET" and path == POLL_PATH and "LP" in query.split("&"):
            self.long_poll(query)
            return
        if answer is None:
            self.send(404, "{\"Status\":\"NotFound\"}")
            return
        if answer.get("delayMs"):
            time.sleep(answer["delayMs"] / 1000.0)
        self.send(answer.get("status", 200), answer.get("body", ""), answer.get("contentType", "application/json"),
                  answer.get("close", False))

    def long_poll(self, query):
        scanner = self.server.scanner
        values = urllib.parse.parse_qs(query)
        hold_s = float(values.get("Timeout", ["30"])[0] or 30)
        if scanner.poll_hold_ms is not None:
            hold_s = scanner.poll_hold_ms / 1000.0
        event = scanner.take_event(self.client_gone, hold_s)
        if event is None:
            if self.client_gone():
                self.close_connection = True
                return
            expired = scanner.poll_expired
            self.send(expired["status"], expired.get("body", ""))
            return
        self.send(200, event)

    do_GET = handle_any
    do_POST = handle_any
    do_DELETE = handle_any
    do_PUT = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, scanner, context):
        self.scanner = scanner
        self.tls = context is not None
        self.context = context
        super().__init__(address, Handler)

    def get_request(self):
        sock, peer = super().get_request()
        if self.context is not None:
            # The handshake runs on the request's own thread, so a silent client holds up no other.
            sock = self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, peer

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--folder", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--http", type=int, default=80)
    parser.add_argument("--https", type=int, default=443)
    args = parser.parse_args()

    scanner = Scanner(args.folder)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    servers = [Server((args.address, args.http), scanner, None), Server((args.address, args.https), scanner, context)]
    for server in servers:
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
    print("ready", flush=True)
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            scanner.command(line)
            print("ok", flush=True)
        except Exception as error:  # the test sees every refusal
            print("error " + str(error).replace("\n", " "), flush=True)
    for server in servers:
        server.shutdown()


if __name__ == "__main__":
    main()
