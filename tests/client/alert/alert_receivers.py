#!/usr/bin/python3
"""Receivers of the alerts for the tests, on 127.0.0.1 only.

smtp:    an SMTP server (aiosmtpd) that requires STARTTLS (or speaks TLS from the first byte with
         --implicit) and AUTH LOGIN/PLAIN with the given user and password; every accepted mail is
         written decoded into OUT as NNNN.txt.
webhook: an HTTPS server that takes POSTs, checks the X-Fiscora-Signature header against the
         HMAC-SHA256 of the body under the shared secret and writes each request into OUT as
         NNNN.txt; the first --fail requests are answered with status 503.

Prints "READY <port>" once it listens. Ends when its standard input closes (the test ended or
died), on SIGTERM, or after --lifetime seconds.
"""
import argparse
import warnings
import email
import email.policy
import hashlib
import hmac
import http.server
import os
import signal
import socket
import ssl
import sys
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Recorder:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0
        self.lock = threading.Lock()

    def write(self, text):
        with self.lock:
            self.count += 1
            name = os.path.join(self.folder, "%04d.txt" % self.count)
        with open(name + ".tmp", "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(name + ".tmp", name)


def run_smtp(args, context, recorder):
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import AuthResult, LoginPassword

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            message = email.message_from_bytes(envelope.original_content or envelope.content,
                                               policy=email.policy.default)
            body = message.get_content() if not message.is_multipart() else ""
            lines = [
                "FROM " + envelope.mail_from,
                "TO " + ",".join(envelope.rcpt_tos),
                "AUTH " + (session.authenticated and args.user or "-"),
                "TLS " + ("yes" if session.ssl or args.implicit else "no"),
                "SUBJECT " + str(message["Subject"]),
                "MESSAGE-ID " + str(message["Message-ID"]),
                "KIND " + str(message["X-Fiscora-Alert-Kind"]),
                "",
                body,
            ]
            recorder.write("\n".join(lines))
            return "250 OK"

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == args.user.encode()
              and auth_data.password == args.password.encode())
        return AuthResult(success=ok)

    common = dict(hostname="127.0.0.1", port=args.port, authenticator=authenticator,
                  auth_required=True, auth_require_tls=True)
    if args.implicit:
        # The whole connection is TLS; aiosmtpd counts only STARTTLS as TLS for its AUTH rule.
        common["auth_require_tls"] = False
        controller = Controller(Handler(), ssl_context=context, **common)
    else:
        controller = Controller(Handler(), tls_context=context, require_starttls=True, **common)
    controller.start()
    return controller.stop


def run_webhook(args, context, recorder):
    state = {"fail": args.fail}
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *unused):
            pass

        def setup(self):
            # The TLS handshake happens here, in the connection's own thread and with a time
            # limit, so that a client that never completes it cannot stall the accepting loop.
            self.request.settimeout(10)
            self.request.do_handshake()
            super().setup()

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            with lock:
                failing = state["fail"] > 0
                if failing:
                    state["fail"] -= 1
            if failing:
                self.send_response(503)
                self.end_headers()
                return
            expected = "sha256=" + hmac.new(args.secret.encode(), body, hashlib.sha256).hexdigest()
            given = self.headers.get("X-Fiscora-Signature", "")
            valid = hmac.compare_digest(expected, given)
            recorder.write("\n".join([
                "SIGNATURE " + ("valid" if valid else "invalid"),
                "ALERT-ID " + str(self.headers.get("X-Fiscora-Alert-Id")),
                "CONTENT-TYPE " + str(self.headers.get("Content-Type")),
                "",
                body.decode("utf-8"),
            ]))
            self.send_response(200 if valid else 401)
            self.send_header("Content-Length", "0")
            self.end_headers()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.shutdown


def main():
    warnings.filterwarnings("ignore")
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["smtp", "webhook"])
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--user", default="alerts")
    parser.add_argument("--password", default="")
    parser.add_argument("--implicit", action="store_true")
    parser.add_argument("--secret", default="")
    parser.add_argument("--fail", type=int, default=0)
    parser.add_argument("--lifetime", type=float, default=600)
    args = parser.parse_args()
    if args.port == 0:
        args.port = free_port()
    os.makedirs(args.out, exist_ok=True)
    recorder = Recorder(args.out)
    # Numbering goes on after a restart on the same folder.
    recorder.count = len([n for n in os.listdir(args.out) if n.endswith(".txt")])

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    stop = run_smtp(args, context, recorder) if args.mode == "smtp" else run_webhook(args, context, recorder)

    print("READY %d" % args.port, flush=True)
    ended = threading.Event()
    signal.signal(signal.SIGTERM, lambda *unused: ended.set())
    threading.Thread(target=lambda: (sys.stdin.read(), ended.set()), daemon=True).start()
    ended.wait(args.lifetime)
    stop()


if __name__ == "__main__":
    main()
